#pragma once
// YOV quantities: unsigned 128-bit counts of units, 10^18 units to one YOV.

#include <cstdint>
#include <string_view>

#include "util/error.h"
#include "util/text.h"

namespace vove {

inline constexpr u128 kYovUnitsPerYov = static_cast<u128>(1'000'000'000'000'000'000ull);
// 105,000,000 YOV: fixed by the code; the configuration must state the same.
inline constexpr u128 kYovTotalSupplyUnits = static_cast<u128>(105'000'000) * kYovUnitsPerYov;

// The units of a whole number of YOV.
constexpr u128 whole_yov_units(std::uint64_t whole_yov) {
    return static_cast<u128>(whole_yov) * kYovUnitsPerYov;
}

// A bare decimal unit count (configuration values, bond and sale sizes):
// trimmed, one optional leading "+". Empty or negative text fails with
// "invalid YOV units"; otherwise the standard unsigned parse's messages.
Result<u128> parse_yov_units(std::string_view text);

}  // namespace vove
