#include "platform/poller.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vove::platform {
namespace {

using namespace std::chrono_literals;

struct Pair {
    TcpStream client;
    TcpStream server;
};

Pair connected_pair(TcpListener& listener) {
    Pair p;
    p.client = TcpStream::connect(*listener.local_address(), 3s).value();
    p.server = listener.accept_within(3s).value().stream;
    return p;
}

TEST(PollerTest, ReportsReadinessByTokenAndPeerClose) {
    auto listener = TcpListener::bind(*parse_socket_address_literal("127.0.0.1:0")).value();
    auto poller = Poller::create().value();
    std::array<PollReady, 8> ready;
    Pair a = connected_pair(listener);
    Pair b = connected_pair(listener);
    ASSERT_TRUE(poller.add(a.server.fd(), poll_readable, 7));
    ASSERT_TRUE(poller.add(b.server.fd(), poll_readable, 9));
    EXPECT_EQ(poller.wait(ready, 0ms).value(), 0u);

    // Nothing to read yet: the receive that never waits says so.
    char byte = 0;
    auto none = a.server.read_now(&byte, 1);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is_io(IoKind::would_block));

    ASSERT_TRUE(b.client.write_all("x"));
    ASSERT_EQ(poller.wait(ready, 3s).value(), 1u);
    EXPECT_EQ(ready[0].token, 9u);
    EXPECT_EQ(ready[0].events & poll_readable, poll_readable);
    EXPECT_EQ(b.server.read_now(&byte, 1).value(), 1u);

    // Level-triggered: a close stays reported until the descriptor leaves.
    a.client.close();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(poller.wait(ready, 3s).value(), 1u);
        EXPECT_EQ(ready[0].token, 7u);
        EXPECT_NE(ready[0].events & poll_hangup, 0u);
    }
    ASSERT_TRUE(poller.remove(a.server.fd()));
    EXPECT_EQ(poller.wait(ready, 0ms).value(), 0u);

    // Asked for room to send only, a readable socket is not reported.
    ASSERT_TRUE(poller.modify(b.server.fd(), poll_writable, 11));
    ASSERT_TRUE(b.client.write_all("y"));
    ASSERT_EQ(poller.wait(ready, 3s).value(), 1u);
    EXPECT_EQ(ready[0].token, 11u);
    EXPECT_EQ(ready[0].events & poll_readable, 0u);
}

TEST(PollerTest, WakeEndsAWaitFromAnotherThread) {
    auto poller = Poller::create().value();
    std::array<PollReady, 4> ready;
    const std::uint64_t start = monotonic_ms();
    std::thread waker([&] {
        sleep_ms(50);
        poller.wake();
    });
    EXPECT_EQ(poller.wait(ready, 10s).value(), 0u);
    EXPECT_LT(monotonic_ms() - start, 5000u);
    waker.join();
    // Wakes do not pile up: once taken, the next wait runs to its time-out.
    poller.wake();
    poller.wake();
    EXPECT_EQ(poller.wait(ready, 0ms).value(), 0u);
    const std::uint64_t again = monotonic_ms();
    EXPECT_EQ(poller.wait(ready, 30ms).value(), 0u);
    EXPECT_GE(monotonic_ms() - again, 25u);
}

// Threads sharing a listener: a newcomer wakes one of the pollers waiting
// on it exclusively; the other sleeps on to its time-out and is not told
// (so a waiter that leaves the newcomer must pass it on). A thread late
// into its wait would see the newcomer too, so a round may show two; a watch
// that is not exclusive shows two in every round.
TEST(PollerTest, ExclusiveWatchWakesOneWaiterForANewcomer) {
    auto listener = TcpListener::bind(*parse_socket_address_literal("127.0.0.1:0")).value();
    ASSERT_TRUE(listener.set_nonblocking(true));
    std::array<Poller, 2> pollers{Poller::create().value(), Poller::create().value()};
    for (auto& p : pollers) ASSERT_TRUE(p.add(listener.fd(), poll_readable | poll_exclusive, 1));
    std::vector<int> rounds;
    for (int round = 0; round < 3 && (rounds.empty() || rounds.back() != 1); ++round) {
        std::array<std::atomic<bool>, 2> woken{};
        std::atomic<int> waiting{0};
        std::vector<std::thread> waiters;
        for (std::size_t i = 0; i < pollers.size(); ++i)
            waiters.emplace_back([&, i] {
                std::array<PollReady, 4> ready;
                ++waiting;
                woken[i] = pollers[i].wait(ready, 300ms).value() == 1 && ready[0].token == 1u;
            });
        while (waiting < 2) sleep_ms(1);
        sleep_ms(20);
        auto client = TcpStream::connect(*listener.local_address(), 3s).value();
        for (auto& w : waiters) w.join();
        rounds.push_back(int{woken[0]} + int{woken[1]});
        // Still pending: the poller that was woken reports it again.
        std::array<PollReady, 4> ready;
        EXPECT_EQ(pollers[woken[0] ? 0 : 1].wait(ready, 3s).value(), 1u);
        EXPECT_TRUE(listener.accept());
    }
    EXPECT_EQ(rounds.back(), 1) << rounds.size() << " rounds";
}

}  // namespace
}  // namespace vove::platform
