#include "extensions/zns_name.h"

#include "util/text.h"

namespace vove {
namespace {

constexpr std::string_view kSuffix = ".zav";

}  // namespace

Result<std::string> validate_zns_name(std::string_view text, std::uint8_t max_label_chars) {
    std::string_view trimmed = trim_ws(text);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    if (trimmed.empty()) return fail("ZNS name is empty");

    std::string label = to_ascii_lower(trimmed);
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

Result<std::uint64_t> zns_price(const ZnsSettings& zns, std::string_view name) {
    const std::string canonical = VOVE_TRY(validate_zns_name(name, zns.max_label_chars));
    const std::size_t len = canonical.size() - kSuffix.size();
    if (len == 0 || len > zns.max_label_chars) return fail("invalid ZNS length");
    const std::uint64_t t = zns.max_label_chars - len + 1;
    std::uint64_t scaled = 0;
    std::uint64_t squared = 0;
    std::uint64_t price = 0;
    if (__builtin_mul_overflow(t, zns.price_coefficient_atoms, &scaled) ||
        __builtin_mul_overflow(scaled, t, &squared) ||
        __builtin_add_overflow(zns.base_registration_atoms, squared, &price)) {
        return fail("ZNS price overflow");
    }
    return price;
}

}  // namespace vove
