#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "p2p/connect.h"
#include "support/fake_peer.h"
#include "support/netns.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::closed_loopback_port;
using vove::testing::FakeListener;

TEST(ConnectWithTimeout, ConnectsAndReturnsABlockingStreamWithoutTimeouts) {
    FakeListener listener;
    auto connection = connect_with_timeout(listener.address(), 2s);
    ASSERT_TRUE(connection) << connection.error().display_chain();
    EXPECT_EQ(platform::format_socket_address(connection->remote), listener.address());
    auto peer = listener.accept();
    ASSERT_TRUE(peer.connected());
    // A read waits for the peer instead of timing out.
    ASSERT_TRUE(peer.write_line("x"));
    char byte = 0;
    EXPECT_EQ(connection->stream.read(&byte, 1).value(), 1u);
}

TEST(ConnectWithTimeout, FailureMessagesNameTheAddressAsGiven) {
    const auto no_port = connect_with_timeout("127.0.0.1", 1s);
    ASSERT_FALSE(no_port);
    EXPECT_EQ(no_port.error().message(), "bad peer address 127.0.0.1");
    EXPECT_EQ(no_port.error().causes().size(), 1u);

    const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
    const auto refused = connect_with_timeout(closed, 1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_chain(), "could not connect to " + closed + ": Connection refused (os error 111)");

    const auto zero = connect_with_timeout(closed, 0ns);
    EXPECT_EQ(zero.error().display_chain(), "could not connect to " + closed + ": cannot set a 0 duration timeout");

    // A silent peer: its backlog is full and later requests go unanswered.
    FakeListener silent(0);
    auto first = connect_with_timeout(silent.address(), 1s);
    ASSERT_TRUE(first);
    const auto timed_out = connect_with_timeout(silent.address(), 150ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().display_chain(), "could not connect to " + silent.address() + ": connection timed out");
}

TEST(ConnectWithTimeout, NameWithTwoAddressesFallsThroughToTheOneThatListens) {
    if (!vove::testing::inside_test_namespace()) {
        const auto hosts = std::filesystem::temp_directory_path() / ("vove-hosts-" + std::to_string(::getpid()));
        std::ofstream(hosts) << "::1 twoaddr.test\n127.0.0.1 twoaddr.test\n";
        vove::testing::rerun_in_namespace("ip link set lo up && mount --bind " + hosts.string() + " /etc/hosts");
        std::filesystem::remove(hosts);
        return;
    }
    FakeListener listener;  // 127.0.0.1 only: ::1 refuses
    const auto resolved = platform::resolve_host("twoaddr.test", listener.port());
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved->size(), 2u);
    auto connection = connect_with_timeout("twoaddr.test:" + std::to_string(listener.port()), 2s);
    ASSERT_TRUE(connection) << connection.error().display_chain();
    // The address the name resolved to that took the connection.
    EXPECT_EQ(platform::format_socket_address(connection->remote), listener.address());
}

}  // namespace
}  // namespace vove
