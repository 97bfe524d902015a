#pragma once
// Coin amounts: u64 atoms, eight decimal places, and their decimal text.
// Money never passes through floating point.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vove {

inline constexpr std::uint64_t COIN = 100'000'000;
inline constexpr std::uint64_t MAX_MONEY = 2'100'000'000'000'000;  // 21,000,000 coins

// "0", "0.00000001", "1", "1.5": no trailing fraction zeros, no point for whole coins.
std::string format_coin_amount(std::uint64_t atoms);
// Appends the same text as format_coin_amount.
void display_coin_amount(std::string& out, std::uint64_t atoms);
// format_coin_amount, or the plain atom count above MAX_MONEY.
std::string amount_to_display_string(std::uint64_t atoms);

// Typed coin amounts ("1.5", "+2", "0.00000001"), trimmed. Messages, first
// rule broken: "invalid amount", the integer-parse messages for the whole
// part, "amount overflow", "invalid fractional amount", "amount exceeds MAX_MONEY".
Result<std::uint64_t> parse_coin_amount(std::string_view text);

}  // namespace vove
