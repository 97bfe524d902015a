#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/named_mutex.h"

namespace vove {
namespace {

using State = platform::NamedMutex::TryState;

TEST(NamedMutex, TryLockTellsTakenBusyAndPoisonedApart) {
    platform::NamedMutex mutex("test");
    {
        auto first = mutex.try_lock();
        ASSERT_EQ(first.state, State::taken);
        ASSERT_TRUE(first.guard);
        // Busy from another thread (std::mutex may not be re-tried by its owner).
        State seen = State::taken;
        std::thread([&] { seen = mutex.try_lock().state; }).join();
        EXPECT_EQ(seen, State::busy);
    }
    EXPECT_EQ(mutex.try_lock().state, State::taken);  // released by the guard
    EXPECT_TRUE(mutex.lock_unless_poisoned());

    mutex.poison();
    const auto poisoned = mutex.try_lock();
    EXPECT_EQ(poisoned.state, State::poisoned);
    EXPECT_FALSE(poisoned.guard);
    EXPECT_FALSE(mutex.lock_unless_poisoned());
    // Neither form left it held.
    std::thread([&] { EXPECT_EQ(mutex.try_lock().state, State::poisoned); }).join();
}

TEST(ManualMonotonicClock, ReplacesTheClockWhileItLives) {
    using namespace std::chrono_literals;
    {
        platform::ManualMonotonicClock clock(100s);
        EXPECT_EQ(platform::monotonic_now(), 100s);
        clock.advance(1ns);
        EXPECT_EQ(platform::monotonic_now(), 100s + 1ns);
        clock.set(5s);
        EXPECT_EQ(platform::monotonic_now(), 5s);
    }
    const auto a = platform::monotonic_now();
    EXPECT_LE(a, platform::monotonic_now());
}

}  // namespace
}  // namespace vove
