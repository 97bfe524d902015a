#include "explorer/sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/bounded_waits.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

TEST(PeerCountsCacheTest, OneProbeSharedAndReused) {
    std::atomic<int> probes{0};
    std::uint64_t now = 1000;
    PeerCountsCache cache(
        [&]() -> Result<PeerCounts> {
            ++probes;
            std::this_thread::sleep_for(50ms);
            return PeerCounts{static_cast<std::uint64_t>(probes.load()), 0};
        },
        5000ms, [&] { return now; });
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { EXPECT_EQ(cache.get()->known_peers, 1u); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(probes, 1);
    now += 4999;
    EXPECT_EQ(cache.get()->known_peers, 1u);
    now += 1;
    EXPECT_EQ(cache.get()->known_peers, 2u);

    PeerCountsCache failing([&]() -> Result<PeerCounts> { ++probes; return fail("down"); }, 5000ms, [&] { return now; });
    EXPECT_FALSE(failing.get());
    EXPECT_FALSE(failing.get());
    EXPECT_EQ(probes, 3);  // the failure is reused too
}

// A probe of slow peers takes seconds. Once there is a result, callers that
// come while the next probe runs get it at once instead of waiting: a crowd
// of summary requests would otherwise hold every worker, and every other
// client, for the length of the probe.
TEST(PeerCountsCacheTest, LaterProbeKeepsServingThePreviousResult) {
    std::uint64_t now = 1000;
    std::atomic<int> probes{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> probing{false};
    PeerCountsCache cache(
        [&]() -> Result<PeerCounts> {
            const int n = ++probes;
            if (n == 2) {
                probing = true;
                released.wait();
            }
            return PeerCounts{static_cast<std::uint64_t>(n), 0};
        },
        5000ms, [&] { return now; });
    EXPECT_EQ(cache.get()->known_peers, 1u);
    now += 5000;
    testing::StoppedThread slow([&] { release.set_value(); }, [&] { EXPECT_EQ(cache.get()->known_peers, 2u); });
    ASSERT_TRUE(testing::eventually([&] { return probing.load(); }, 10000)) << "no second probe";
    auto quick = std::async(std::launch::async, [&] { return cache.get(); });
    const bool answered = quick.wait_for(5s) == std::future_status::ready;
    slow.stop_and_join();
    ASSERT_TRUE(answered) << "waited for the probe in flight";
    EXPECT_EQ(quick.get()->known_peers, 1u);
    EXPECT_EQ(cache.get()->known_peers, 2u);
    EXPECT_EQ(probes, 2);
}

}  // namespace
}  // namespace vove
