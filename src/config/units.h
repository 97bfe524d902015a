#pragma once
// The second asset's unit scale, in which its settings and their defaults
// are written: unsigned 128-bit counts of units, 10^18 units to one YOV.

#include <cstdint>

#include "util/text.h"

namespace vove {

inline constexpr u128 kYovUnitsPerYov = static_cast<u128>(1'000'000'000'000'000'000ull);
// 105,000,000 YOV: fixed by the code; the configuration must state the same.
inline constexpr u128 kYovTotalSupplyUnits = static_cast<u128>(105'000'000) * kYovUnitsPerYov;

// The units of a whole number of YOV.
constexpr u128 whole_yov_units(std::uint64_t whole_yov) {
    return static_cast<u128>(whole_yov) * kYovUnitsPerYov;
}

}  // namespace vove
