#include "assets/yov_amount.h"

namespace vove {

Result<u128> parse_yov_amount(std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (trimmed.empty() || trimmed.front() == '-') return fail("invalid YOV amount");
    const std::size_t dot = trimmed.find('.');
    const std::string_view whole_text = trimmed.substr(0, dot);
    const u128 whole = VOVE_TRY(parse_unsigned<u128>(whole_text));
    std::string_view frac_text;
    if (dot != std::string_view::npos) {
        frac_text = trimmed.substr(dot + 1);
        if (frac_text.find('.') != std::string_view::npos) return fail("invalid YOV amount");
    }
    const u128 max = ~u128{0};
    if (whole > max / kYovUnitsPerYov) return fail("YOV amount overflow");
    u128 units = whole * kYovUnitsPerYov;
    if (dot != std::string_view::npos) {
        if (frac_text.size() > 18) return fail("invalid YOV fractional amount");
        u128 frac = 0;
        for (std::size_t i = 0; i < 18; ++i) {
            unsigned digit = 0;
            if (i < frac_text.size()) {
                const char c = frac_text[i];
                if (c < '0' || c > '9') return fail("invalid YOV fractional amount");
                digit = static_cast<unsigned>(c - '0');
            }
            frac = frac * 10 + digit;
        }
        if (units > max - frac) return fail("YOV amount overflow");
        units += frac;
    }
    if (units > kYovTotalSupplyUnits) return fail("YOV amount exceeds total supply");
    return units;
}

std::string format_yov_amount(u128 units) {
    std::string out = format_u128(units / kYovUnitsPerYov);
    u128 frac = units % kYovUnitsPerYov;
    if (frac == 0) return out;
    char digits[18];
    for (int i = 17; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + static_cast<unsigned>(frac % 10));
        frac /= 10;
    }
    std::size_t len = 18;
    while (len > 0 && digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, len);
    return out;
}

}  // namespace vove
