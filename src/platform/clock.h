#pragma once
// Wall-clock and monotonic time, and sleeping.

#include <chrono>
#include <cstdint>
#include <functional>

namespace vove::platform {

// Unix seconds clamped to the u32 range (0 before 1970, 4294967295 after 2106).
std::uint32_t unix_time_u32();
std::uint64_t unix_time_secs();
// Milliseconds of a monotonic clock, for deadlines and budgets.
std::uint64_t monotonic_ms();
void sleep_ms(std::uint64_t ms);

// An instant of the monotonic clock that caches and schedules read: time
// since an arbitrary start, in nanoseconds, compared as durations (so 900 s
// and 900.001 s are told apart).
using MonotonicInstant = std::chrono::nanoseconds;
MonotonicInstant monotonic_now();

// Where a rate or a schedule reads the time (StderrLines, PeriodicSchedule):
// monotonic_now in the program; a test hands in its own and moves time
// instead of waiting for it.
using MonotonicClock = std::function<MonotonicInstant()>;

// While one lives, monotonic_now() reads the value it holds instead of the
// system clock (process-wide; one at a time). Only the process-wide tip notes
// (sync/tip_caches.h) still need it: they take no clock, so their tests move
// this one. Deadlines of sockets and budgets keep running on real time.
class ManualMonotonicClock {
public:
    explicit ManualMonotonicClock(MonotonicInstant start = std::chrono::hours(1));
    ManualMonotonicClock(const ManualMonotonicClock&) = delete;
    ManualMonotonicClock& operator=(const ManualMonotonicClock&) = delete;
    ~ManualMonotonicClock();

    void advance(std::chrono::nanoseconds by);
    void set(MonotonicInstant at);
    MonotonicInstant now() const;
};

}  // namespace vove::platform
