#include "ledger/amount.h"

#include "util/text.h"

namespace vove {

void display_coin_amount(std::string& out, std::uint64_t atoms) {
    out += std::to_string(atoms / COIN);
    std::uint64_t fraction = atoms % COIN;
    if (fraction == 0) return;
    char digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    int len = 8;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
}

std::string format_coin_amount(std::uint64_t atoms) {
    std::string out;
    display_coin_amount(out, atoms);
    return out;
}

std::string amount_to_display_string(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return std::to_string(atoms);
    return format_coin_amount(atoms);
}

Result<std::uint64_t> parse_coin_amount(std::string_view text) {
    text = trim_ws(text);
    if (text.empty() || text.front() == '-') return fail("invalid amount");

    const std::size_t point = text.find('.');
    const std::string_view whole_text = text.substr(0, point);
    const std::uint64_t whole = VOVE_TRY(parse_unsigned<std::uint64_t>(whole_text));
    if (point != std::string_view::npos && text.find('.', point + 1) != std::string_view::npos)
        return fail("invalid amount");

    if (whole > UINT64_MAX / COIN) return fail("amount overflow");
    std::uint64_t total = whole * COIN;

    if (point != std::string_view::npos) {
        const std::string_view frac = text.substr(point + 1);
        if (frac.size() > 8) return fail("invalid fractional amount");
        std::uint64_t atoms = 0;
        for (char c : frac) {
            if (c < '0' || c > '9') return fail("invalid fractional amount");
            atoms = atoms * 10 + static_cast<std::uint64_t>(c - '0');
        }
        for (std::size_t i = frac.size(); i < 8; ++i) atoms *= 10;
        if (total > UINT64_MAX - atoms) return fail("amount overflow");
        total += atoms;
    }

    if (total > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return total;
}

}  // namespace vove
