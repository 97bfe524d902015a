#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace vove::platform {

std::uint64_t unix_time_secs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint32_t unix_time_u32() {
    const std::uint64_t secs = unix_time_secs();
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(secs > max ? max : secs);
}

std::uint64_t monotonic_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {

std::atomic<bool> manual_clock_active{false};
std::atomic<std::int64_t> manual_clock_ns{0};

}  // namespace

MonotonicInstant monotonic_now() {
    if (manual_clock_active.load(std::memory_order_acquire))
        return MonotonicInstant(manual_clock_ns.load(std::memory_order_acquire));
    return std::chrono::duration_cast<MonotonicInstant>(std::chrono::steady_clock::now().time_since_epoch());
}

ManualMonotonicClock::ManualMonotonicClock(MonotonicInstant start) {
    set(start);
    manual_clock_active.store(true, std::memory_order_release);
}

ManualMonotonicClock::~ManualMonotonicClock() { manual_clock_active.store(false, std::memory_order_release); }

void ManualMonotonicClock::advance(std::chrono::nanoseconds by) {
    manual_clock_ns.fetch_add(by.count(), std::memory_order_acq_rel);
}

void ManualMonotonicClock::set(MonotonicInstant at) {
    manual_clock_ns.store(at.count(), std::memory_order_release);
}

MonotonicInstant ManualMonotonicClock::now() const {
    return MonotonicInstant(manual_clock_ns.load(std::memory_order_acquire));
}

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace vove::platform
