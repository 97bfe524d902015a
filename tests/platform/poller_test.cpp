#include "platform/poller.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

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

}  // namespace
}  // namespace vove::platform
