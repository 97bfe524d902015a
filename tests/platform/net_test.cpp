#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/net.h"
#include "support/fake_peer.h"

namespace vove::platform {
namespace {

using namespace std::chrono_literals;
using vove::testing::closed_loopback_port;
using vove::testing::FakeConnection;
using vove::testing::FakeListener;
using vove::testing::loopback_v4;

TEST(SocketAddressText, LiteralsParseAndFormatBack) {
    for (const char* text : {"1.2.3.4:80", "127.0.0.1:0", "[::1]:8080", "[2001:db8::5]:65535"}) {
        const auto parsed = parse_socket_address_literal(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(format_socket_address(*parsed), text);
    }
    for (const char* text : {"1.2.3.4", "[::1]", "::1:80", "localhost:80", "1.2.3.4:65536", "[1.2.3.4]:80",
                             "1.2.3.4:", "1.2.3.4:-1", "[::1]80", ""}) {
        EXPECT_FALSE(parse_socket_address_literal(text)) << text;
    }
}

TEST(SocketErrors, KindsAndTexts) {
    EXPECT_EQ(socket_error(ECONNREFUSED).message(), "Connection refused (os error 111)");
    const std::pair<int, IoKind> table[] = {
        {EAGAIN, IoKind::would_block},         {ETIMEDOUT, IoKind::timed_out},
        {ECONNRESET, IoKind::connection_reset}, {EPIPE, IoKind::connection_aborted},
        {ECONNABORTED, IoKind::connection_aborted}, {ECONNREFUSED, IoKind::other},
    };
    for (const auto& [errnum, kind] : table) EXPECT_EQ(socket_error(errnum).kind(), kind) << errnum;
    // Context makes a new error: the kind belongs to the failure itself.
    EXPECT_EQ(socket_error(EAGAIN).context("outer").kind(), IoKind::none);
}

TEST(TcpSockets, LoopbackPairCarriesBytesBothWaysAndThroughADuplicate) {
    FakeListener listener;
    auto client = TcpStream::connect(loopback_v4(listener.port()), 2s);
    ASSERT_TRUE(client) << client.error().display_chain();
    FakeConnection server = listener.accept();
    ASSERT_TRUE(server.connected());

    EXPECT_EQ(client->peer_address().value(), loopback_v4(listener.port()));
    EXPECT_EQ(server.stream().peer_address().value(), client->local_address().value());

    // The duplicate reads what the original's peer wrote, the original writes.
    auto reader = client->try_clone();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(server.write_line("hello"));
    char buffer[16];
    ASSERT_TRUE(reader->set_read_timeout(2000ms));
    const auto n = reader->read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer, *n), "hello\n");
    ASSERT_TRUE(client->write_all("back\n"));
    EXPECT_EQ(server.read_line(), "back");

    // Our write side shut: the peer sees end of stream, reads of ours still work.
    ASSERT_TRUE(client->shutdown(ShutdownHow::write));
    EXPECT_TRUE(server.wait_closed());
    ASSERT_TRUE(server.write_raw("x"));
    EXPECT_EQ(reader->read(buffer, sizeof buffer).value(), 1u);
    server.close();
    EXPECT_EQ(reader->read(buffer, sizeof buffer).value(), 0u);
}

TEST(TcpSockets, ConnectFailures) {
    // Refused at once.
    const auto refused = TcpStream::connect(loopback_v4(closed_loopback_port()), 2s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Connection refused (os error 111)");

    const auto zero = TcpStream::connect(loopback_v4(1), 0ns);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "cannot set a 0 duration timeout");

    // A silent peer: a backlog-0 listener whose one queue slot is taken, so
    // later connection requests go unanswered.
    FakeListener silent(0);
    auto first = TcpStream::connect(loopback_v4(silent.port()), 2s);
    ASSERT_TRUE(first);
    const auto timed_out = TcpStream::connect(loopback_v4(silent.port()), 150ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "connection timed out");
    EXPECT_TRUE(timed_out.error().is_io(IoKind::timed_out));
}

TEST(TcpSockets, TimeoutsAndNonBlockingModeHaveTheirKinds) {
    FakeListener listener;
    auto client = TcpStream::connect(loopback_v4(listener.port()), 2s);
    ASSERT_TRUE(client);
    FakeConnection server = listener.accept();
    char buffer[8];

    EXPECT_EQ(client->set_read_timeout(0ms).error().message(), "cannot set a 0 duration timeout");
    ASSERT_TRUE(client->set_read_timeout(50ms));
    const auto timed_out = client->read(buffer, sizeof buffer);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().is_io(IoKind::timed_out));
    EXPECT_EQ(timed_out.error().message(), "Resource temporarily unavailable (os error 11)");

    ASSERT_TRUE(client->set_read_timeout(std::nullopt));
    ASSERT_TRUE(client->set_nonblocking(true));
    const auto would_block = client->read(buffer, sizeof buffer);
    ASSERT_FALSE(would_block);
    EXPECT_TRUE(would_block.error().is_io(IoKind::would_block));

    ASSERT_TRUE(listener.listener().set_nonblocking(true));
    EXPECT_TRUE(listener.listener().accept().error().is_io(IoKind::would_block));
    ASSERT_TRUE(listener.listener().set_nonblocking(false));
    EXPECT_TRUE(listener.listener().accept_within(20ms).error().is_io(IoKind::timed_out));
}

TEST(TcpSockets, WaitReadableEndsWithBytesThePeersCloseOrTheTime) {
    auto listener = TcpListener::bind(*parse_socket_address_literal("127.0.0.1:0")).value();
    auto client = TcpStream::connect(*listener.local_address(), 2s).value();
    TcpStream server = listener.accept_within(2s).value().stream;
    EXPECT_FALSE(server.wait_readable(0us).value());
    EXPECT_FALSE(server.wait_readable(20ms).value());
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        (void)client.write_all("x");
    });
    EXPECT_TRUE(server.wait_readable(5s).value());
    writer.join();
    char byte = 0;
    ASSERT_EQ(server.read_now(&byte, 1).value(), 1u);
    // Waiting takes nothing: the byte is still there after it.
    ASSERT_TRUE(client.write_all("y"));
    EXPECT_TRUE(server.wait_readable(5s).value());
    EXPECT_TRUE(server.wait_readable(0us).value());
    ASSERT_EQ(server.read_now(&byte, 1).value(), 1u);
    EXPECT_EQ(byte, 'y');
    client.close();
    EXPECT_TRUE(server.wait_readable(5s).value());
    EXPECT_EQ(server.read_now(&byte, 1).value(), 0u);
}

TEST(TcpSockets, WritingToAClosedPeerIsAnErrorNotASignal) {
    FakeListener listener;
    auto client = TcpStream::connect(loopback_v4(listener.port()), 2s);
    ASSERT_TRUE(client);
    listener.accept().close();
    // The first send may still be taken; the reset shows on a later one. The
    // process must survive (no SIGPIPE) and get a reset or aborted error.
    Status status;
    for (int i = 0; i < 100 && status; ++i) status = client->write_all(std::string(4096, 'x'));
    ASSERT_FALSE(status);
    const IoKind kind = status.error().kind();
    EXPECT_TRUE(kind == IoKind::connection_aborted || kind == IoKind::connection_reset)
        << status.error().message();
}

// A session reads its peer through the same calls on a local pair: bytes
// both ways, a read timeout of the timed-out kind, the other end's close as
// end of stream, and a write after it an error rather than a signal.
TEST(LocalStreamPair, ActsAsAConnectionForTheCallsASessionMakes) {
    auto [a, b] = local_stream_pair().value();
    ASSERT_TRUE(a.write_all("ping\n"));
    char buffer[16];
    ASSERT_EQ(b.read(buffer, sizeof buffer).value(), 5u);
    EXPECT_EQ(std::string(buffer, 5), "ping\n");
    ASSERT_TRUE(b.write_all("pong"));
    ASSERT_EQ(a.read(buffer, sizeof buffer).value(), 4u);

    ASSERT_TRUE(b.set_read_timeout(20ms));
    const auto timed_out = b.read(buffer, sizeof buffer);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().is_io(IoKind::timed_out));

    a.close();
    EXPECT_EQ(b.read(buffer, sizeof buffer).value(), 0u);
    Status status;
    for (int i = 0; i < 100 && status; ++i) status = b.write_all(std::string(4096, 'x'));
    EXPECT_FALSE(status);
}

TEST(TcpSockets, Ipv6ListenerTakesIpv6Only) {
    const auto any6 = parse_socket_address_literal("[::]:0");
    auto listener = TcpListener::bind(*any6);
    if (!listener) GTEST_SKIP() << "no IPv6 here: " << listener.error().message();
    const std::uint16_t port = listener->local_address().value().port;
    auto v6 = TcpStream::connect(*parse_socket_address_literal("[::1]:" + std::to_string(port)), 2s);
    if (!v6) GTEST_SKIP() << "no IPv6 loopback here: " << v6.error().message();
    auto accepted = listener->accept_within(2s);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->remote.ip.is_v6);
    EXPECT_FALSE(TcpStream::connect(loopback_v4(port), 2s));
}

TEST(UdpSockets, DatagramsTimeoutsAndTheLocalAddressTowardATarget) {
    auto a = UdpSocket::bind(loopback_v4());
    auto b = UdpSocket::bind(loopback_v4());
    ASSERT_TRUE(a && b);
    const SocketAddress b_address = b->local_address().value();
    ASSERT_TRUE(a->set_broadcast(true));
    ASSERT_EQ(a->send_to("beacon", b_address).value(), 6u);
    ASSERT_TRUE(b->set_read_timeout(2000ms));
    char buffer[16];
    const auto got = b->recv_from(buffer, sizeof buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, got->first), "beacon");
    EXPECT_EQ(got->second, a->local_address().value());

    ASSERT_TRUE(b->set_read_timeout(30ms));
    EXPECT_TRUE(b->recv_from(buffer, sizeof buffer).error().is_io(IoKind::timed_out));

    // Connecting sends nothing but fixes the local address to the route's.
    auto probe = UdpSocket::bind(*parse_socket_address_literal("0.0.0.0:0"));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->connect(loopback_v4(9)));
    EXPECT_EQ(format_ip(probe->local_address().value().ip), "127.0.0.1");
}

TEST(UdpSockets, SharedPortsAndLongDatagrams) {
    auto first = UdpSocket::bind(loopback_v4(), PortSharing::shared);
    ASSERT_TRUE(first);
    const std::uint16_t port = first->local_address().value().port;
    // Sockets that all ask to share may hold one port together.
    EXPECT_TRUE(UdpSocket::bind(loopback_v4(port), PortSharing::shared));

    // A socket that did not ask to share keeps every later one out.
    auto holder = UdpSocket::bind(loopback_v4());
    ASSERT_TRUE(holder);
    const std::uint16_t held = holder->local_address().value().port;
    const auto refused = UdpSocket::bind(loopback_v4(held), PortSharing::shared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Address already in use (os error 98)");

    // A datagram longer than the buffer arrives cut to the buffer's size.
    const std::string long_datagram(9000, 'x');
    ASSERT_EQ(holder->send_to(long_datagram, first->local_address().value()).value(), 9000u);
    ASSERT_TRUE(first->set_read_timeout(2000ms));
    char buffer[8192];
    const auto got = first->recv_from(buffer, sizeof buffer);
    ASSERT_TRUE(got) << got.error().display_chain();
    EXPECT_EQ(got->first, sizeof buffer);
}

}  // namespace
}  // namespace vove::platform
