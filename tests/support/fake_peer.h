#pragma once
// A scripted peer on loopback for tests of anything that speaks the line
// protocol: it listens (kernel-chosen port) or dials, writes raw bytes or
// whole lines, and reads lines with a deadline. Nothing here sleeps a fixed
// time; every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace vove::testing {

using namespace std::chrono_literals;

inline platform::SocketAddress loopback_v4(std::uint16_t port = 0) {
    return *platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port));
}

// One connection of the fake peer.
class FakeConnection {
public:
    FakeConnection() = default;
    explicit FakeConnection(platform::TcpStream stream) : stream_(std::move(stream)) {}

    // Dials `address` ("127.0.0.1:p"); fails the test when that is refused.
    static FakeConnection dial(std::string_view address, std::chrono::milliseconds timeout = 3s) {
        const auto target = platform::parse_socket_address_literal(address);
        EXPECT_TRUE(target.has_value()) << address;
        if (!target) return {};
        auto stream = platform::TcpStream::connect(*target, timeout);
        EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().display_chain());
        if (!stream) return {};
        return FakeConnection(std::move(*stream));
    }

    bool connected() const { return stream_.valid(); }
    platform::TcpStream& stream() { return stream_; }

    // Writes bytes as they are (no line feed added).
    bool write_raw(std::string_view bytes) { return stream_.valid() && stream_.write_all(bytes).has_value(); }
    // Writes `text` and one line feed.
    bool write_line(std::string_view text) { return write_raw(std::string(text) + "\n"); }

    // The next line without its line feed, or none when the deadline passes
    // or the peer closes first (then `closed()` is true).
    std::optional<std::string> read_line(std::chrono::milliseconds deadline = 5s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (!fill_until(end)) return std::nullopt;
        }
    }

    // True once the peer has closed its side (end of stream or reset) within
    // the deadline; bytes that arrive first are kept for read_line.
    bool wait_closed(std::chrono::milliseconds deadline = 5s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!closed_)
            if (!fill_until(end)) break;
        return closed_;
    }

    bool closed() const { return closed_; }
    // Everything received and not yet taken as a line.
    const std::string& pending() const { return pending_; }

    void shutdown_write() { (void)stream_.shutdown(platform::ShutdownHow::write); }
    void close() { stream_.close(); }

private:
    // One receive bounded by the time left; false on deadline or close.
    bool fill_until(std::chrono::steady_clock::time_point end) {
        if (!stream_.valid() || closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        (void)stream_.set_read_timeout(left);
        char buffer[4096];
        const auto n = stream_.read(buffer, sizeof buffer);
        if (!n) {
            if (n.error().is_io(IoKind::timed_out) || n.error().is_io(IoKind::would_block)) return false;
            closed_ = true;
            return false;
        }
        if (*n == 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, *n);
        return true;
    }

    platform::TcpStream stream_;
    std::string pending_;
    bool closed_ = false;
};

// A listening fake peer on 127.0.0.1 with a kernel-chosen port.
class FakeListener {
public:
    explicit FakeListener(int backlog = 128) {
        auto bound = platform::TcpListener::bind(loopback_v4(), backlog);
        EXPECT_TRUE(bound.has_value()) << (bound ? "" : bound.error().display_chain());
        if (!bound) return;
        listener_ = std::move(*bound);
        port_ = listener_.local_address().value().port;
    }

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    platform::TcpListener& listener() { return listener_; }

    // The next incoming connection, or an unconnected one when none came in
    // time (the test then fails on its own checks).
    FakeConnection accept(std::chrono::milliseconds deadline = 5s) {
        auto accepted = listener_.accept_within(deadline);
        if (!accepted) return {};
        return FakeConnection(std::move(accepted->stream));
    }

private:
    platform::TcpListener listener_;
    std::uint16_t port_ = 0;
};

// A port that nothing listens on: bound then released, so the kernel refuses
// connections to it (unless another test grabs it in between, which is rare
// enough for a refusal test to accept).
inline std::uint16_t closed_loopback_port() {
    auto listener = platform::TcpListener::bind(loopback_v4());
    return listener ? listener->local_address().value().port : 1;
}

}  // namespace vove::testing
