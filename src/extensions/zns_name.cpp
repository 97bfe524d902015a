#include "extensions/zns_name.h"

#include "util/text.h"

namespace vove {

Result<std::string> validate_zns_name(std::string_view text, std::uint8_t max_label_chars) {
    std::string_view trimmed = trim_ws(text);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    if (trimmed.empty()) return fail("ZNS name is empty");

    std::string label = to_ascii_lower(trimmed);
    constexpr std::string_view kSuffix = ".zav";
    if (label.size() >= kSuffix.size() && label.ends_with(kSuffix)) {
        label.resize(label.size() - kSuffix.size());
        if (label.empty()) return fail("ZNS name is empty");
    }
    if (label.size() > max_label_chars) {
        return fail(cat("ZNS label too long; max ", static_cast<unsigned>(max_label_chars), " chars"));
    }
    for (const char c : label) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return fail("ZNS accepts only latin letters a-z and digits 0-9");
        }
    }
    label += kSuffix;
    return label;
}

}  // namespace vove
