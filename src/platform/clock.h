#pragma once
// Wall-clock and monotonic time, and sleeping.

#include <cstdint>

namespace vove::platform {

// Unix seconds clamped to the u32 range (0 before 1970, 4294967295 after 2106).
std::uint32_t unix_time_u32();
std::uint64_t unix_time_secs();
// Milliseconds of a monotonic clock, for deadlines and budgets.
std::uint64_t monotonic_ms();
void sleep_ms(std::uint64_t ms);

}  // namespace vove::platform
