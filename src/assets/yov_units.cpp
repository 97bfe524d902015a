#include "assets/yov_units.h"

namespace vove {

Result<u128> parse_yov_units(std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (trimmed.empty() || trimmed.front() == '-') return fail("invalid YOV units");
    return parse_unsigned<u128>(trimmed);
}

}  // namespace vove
