#include "extensions/zns_name.h"

#include <algorithm>

#include "util/text.h"

namespace vove {
namespace {

constexpr std::string_view kSuffix = ".zav";

// What a label may hold: latin letters a-z and digits.
bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `name` is already what validate_zns_name makes of it: a label of
// 1 to `max_label_chars` of a-z and 0-9, then ".zav".
bool is_canonical_name(std::string_view name, std::uint8_t max_label_chars) {
    if (!name.ends_with(kSuffix)) return false;
    const std::string_view label = name.substr(0, name.size() - kSuffix.size());
    return !label.empty() && label.size() <= max_label_chars &&
           std::ranges::all_of(label, is_label_char);
}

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
        if (!is_label_char(c)) {
            return fail("ZNS accepts only latin letters a-z and digits 0-9");
        }
    }
    label += kSuffix;
    return label;
}

Result<std::uint64_t> zns_price(const ZnsSettings& zns, std::string_view name) {
    // Every registration's name is canonical already, and is priced by
    // each rule that meets it: no second canonical copy for those.
    std::size_t len = name.size() - kSuffix.size();
    if (!is_canonical_name(name, zns.max_label_chars)) {
        const std::string canonical = VOVE_TRY(validate_zns_name(name, zns.max_label_chars));
        len = canonical.size() - kSuffix.size();
    }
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
