#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace vove::platform {
namespace {

using namespace std::chrono_literals;

// The hand-over the explorer's workers wait on: a post made before or while
// waiting is taken exactly once, and a wait without one ends at its timeout.
TEST(SemaphoreTest, PostsAreTakenOnceAndWaitsTimeOut) {
    Semaphore s;
    s.post();
    s.post();
    EXPECT_TRUE(s.wait_for(0ms));
    EXPECT_TRUE(s.wait_for(0ms));
    const std::uint64_t start = monotonic_ms();
    EXPECT_FALSE(s.wait_for(50ms));
    EXPECT_GE(monotonic_ms() - start, 45u);

    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = s.wait_for(10s); });
    s.post();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(s.wait_for(0ms));
}

}  // namespace
}  // namespace vove::platform
