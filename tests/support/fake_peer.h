#pragma once
// A scripted peer on loopback for tests of anything that speaks the line
// protocol: it listens (kernel-chosen port) or dials, writes raw bytes or
// whole lines, and reads lines with a deadline. Nothing here sleeps a fixed
// time; every wait is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "p2p/wire.h"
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
        return dial_from("", address, timeout);
    }
    // The same from a local address of its own ("127.1.0.1"; any when empty).
    static FakeConnection dial_from(std::string_view local, std::string_view address,
                                    std::chrono::milliseconds timeout = 3s) {
        const auto target = platform::parse_socket_address_literal(address);
        EXPECT_TRUE(target.has_value()) << address;
        if (!target) return {};
        std::optional<platform::SocketAddress> from;
        if (!local.empty()) from = platform::parse_socket_address_literal(std::string(local) + ":0");
        EXPECT_EQ(from.has_value(), !local.empty()) << local;
        auto stream = platform::TcpStream::connect_from(from, *target, timeout);
        EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().display_chain());
        if (!stream) return {};
        return FakeConnection(std::move(*stream));
    }

    bool connected() const { return stream_.valid(); }
    platform::TcpStream& stream() { return stream_; }

    // Writes bytes as they are (no line feed added). A write that makes no
    // progress for 30 s fails: the other side stopped reading and never
    // closed, which must fail the test, not hang it.
    bool write_raw(std::string_view bytes) {
        return stream_.valid() && stream_.set_write_timeout(30s).has_value() && stream_.write_all(bytes).has_value();
    }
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
// enough for a refusal test to accept). The kernel may hand a released port out
// again, so one process never gets the same port twice: a test using one as its
// own bind and another as a dead peer would otherwise see the peer dropped as self.
inline std::uint16_t closed_loopback_port() {
    static std::mutex mutex;
    static std::set<std::uint16_t> handed_out;
    for (int attempt = 0; attempt < 64; ++attempt) {
        auto listener = platform::TcpListener::bind(loopback_v4());
        if (!listener) break;
        const std::uint16_t port = listener->local_address().value().port;
        const std::lock_guard lock(mutex);
        if (handed_out.insert(port).second) return port;
    }
    return 1;
}

// The Version a peer holding `blocks` (genesis first) sends on `config`'s
// network: its tip and work, our genesis hash, protocol 2.
inline msg::Version peer_version(const Config& config, std::span<const Block> blocks) {
    msg::Version version;
    version.protocol = 2;
    version.network = config.network.name;
    version.magic = config.network.magic;
    version.user_agent = "/fake peer/";
    version.height = blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
    version.tip_hash = blocks.empty() ? std::string(64, '0') : hash_to_hex(hash_block_header(blocks.back().header));
    const auto work = compute_chain_work(blocks);
    version.work = work ? work->get_str(16) : "0";
    const auto genesis = build_genesis_block(config);
    EXPECT_TRUE(genesis.has_value());
    if (genesis) version.genesis_hash = hash_to_hex(hash_block_header(genesis->header));
    version.node_id = "fakepeer";
    version.role = "node";
    return version;
}

// A serving fake peer on 127.0.0.1 (kernel-chosen port), run on a thread of
// its own. Each connection it accepts, one after another, gets the chosen
// Version and the extra lines, then the behaviour of the mode; every line the
// other side sends is recorded. Stopped (and joined) by its destructor.
//
//   FakePeer peer({.version = peer_version(config, blocks), .blocks = blocks});
//   config.p2p.bootnodes = {peer.address()};
//   ... run a sync pass ...
//   EXPECT_TRUE(peer.wait_for([](auto& lines) { return lines.size() >= 6; }));
class FakePeer {
public:
    enum class Mode {
        serve,           // answer GetHeaders, GetChain (from `blocks`), Ping; record the rest
        silent,          // answer nothing; record everything
        trickle,         // send one byte of `trickle_bytes` every `trickle_every`, never a line feed
        close_mid_line,  // send `mid_line` (no line feed) and close
        close,           // close right after the greeting and the extra lines
        script,          // run `script` on the connection
    };
    struct Options {
        std::optional<msg::Version> version{};  // sent first; none sends no Version
        std::vector<Block> blocks{};          // the chain served (genesis first)
        Mode mode = Mode::serve;
        std::size_t max_blocks = 500;         // per Headers or Chain reply
        std::vector<std::string> lines{};     // sent after the Version (raw text, line feed added)
        std::chrono::milliseconds trickle_every{400};
        std::string trickle_bytes = "{\"type\":\"ping\",\"nonce\":1234567890123";
        std::string mid_line = "{\"type\":\"inv\",\"height\":";
        std::size_t max_connections = SIZE_MAX;  // stop accepting after this many
        std::function<void(FakeConnection&, FakePeer&)> script{};
    };

    explicit FakePeer(Options options) : options_(std::move(options)) {
        thread_ = std::thread([this] { run(); });
    }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;
    ~FakePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return listener_.port(); }
    std::string address() const { return listener_.address(); }

    // Every line received so far, on every connection, in order.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The received lines that decode, as messages.
    std::vector<WireMessage> messages() const {
        std::vector<WireMessage> out;
        for (const std::string& line : lines())
            if (auto message = decode_wire_message(line)) out.push_back(std::move(*message));
        return out;
    }
    // The received messages' tags ("version", "get_headers", ...).
    std::vector<std::string> tags() const {
        std::vector<std::string> out;
        for (const WireMessage& message : messages()) out.emplace_back(wire_message_tag(message));
        return out;
    }
    std::size_t connections() const { return connections_.load(); }

    // Waits until `done(lines)` holds; false when the deadline passes first.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds deadline = 5s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return done(lines_); });
    }

    // For scripts: one line (recorded), or none after `deadline` or a close.
    std::optional<std::string> read_line(FakeConnection& connection, std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!stop_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (auto line = connection.read_line(std::min<std::chrono::milliseconds>(left, 100ms))) {
                record(*line);
                return line;
            }
            if (connection.closed()) return std::nullopt;
        }
        return std::nullopt;
    }
    bool stopping() const { return stop_; }

    // What `serve` answers to one message (nothing for most).
    std::optional<WireMessage> answer(const WireMessage& message) const {
        const std::size_t n = options_.blocks.size();
        auto range = [&](std::uint32_t from) {
            const std::size_t begin = std::min<std::size_t>(from, n);
            return std::pair(begin, std::min(n, begin + std::min(options_.max_blocks, n - begin)));
        };
        if (const auto* get = std::get_if<msg::GetHeaders>(&message)) {
            msg::Headers headers;
            const auto [begin, end] = range(get->from_height);
            for (std::size_t h = begin; h < end; ++h)
                headers.headers.push_back(IndexedHeader{static_cast<std::uint32_t>(h),
                                                        hash_to_hex(hash_block_header(options_.blocks[h].header)),
                                                        options_.blocks[h].header});
            return headers;
        }
        if (const auto* get = std::get_if<msg::GetChain>(&message)) {
            const auto [begin, end] = range(get->from_height);
            return msg::Chain{get->from_height, std::vector<Block>(options_.blocks.begin() + static_cast<std::ptrdiff_t>(begin),
                                                                   options_.blocks.begin() + static_cast<std::ptrdiff_t>(end))};
        }
        if (const auto* ping = std::get_if<msg::Ping>(&message)) return msg::Pong{ping->nonce};
        return std::nullopt;
    }

private:
    void record(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    void run() {
        std::size_t served = 0;
        while (!stop_ && served < options_.max_connections) {
            auto accepted = listener_.listener().accept_within(100ms);
            if (!accepted) continue;
            ++served;
            connections_.fetch_add(1);
            FakeConnection connection(std::move(accepted->stream));
            converse(connection);
            connection.close();
        }
    }

    void converse(FakeConnection& connection) {
        if (options_.version && !connection.write_line(encode_wire_message(*options_.version))) return;
        for (const std::string& line : options_.lines)
            if (!connection.write_line(line)) return;
        switch (options_.mode) {
        case Mode::close:
            return;
        case Mode::close_mid_line:
            (void)connection.write_raw(options_.mid_line);
            return;
        case Mode::script:
            if (options_.script) options_.script(connection, *this);
            return;
        case Mode::trickle:
            for (std::size_t i = 0; !stop_; ++i) {
                if (!connection.write_raw(std::string(1, options_.trickle_bytes[i % options_.trickle_bytes.size()])))
                    return;
                // The wait doubles as the read of what the other side sends.
                (void)read_line(connection, options_.trickle_every);
                if (connection.closed()) return;
            }
            return;
        case Mode::serve:
        case Mode::silent:
            while (!stop_) {
                auto line = read_line(connection, 100ms);
                if (!line) {
                    if (connection.closed()) return;
                    continue;
                }
                if (options_.mode == Mode::silent) continue;
                const auto message = decode_wire_message(*line);
                if (!message) continue;
                if (auto reply = answer(*message); reply && !connection.write_line(encode_wire_message(*reply))) return;
            }
            return;
        }
    }

    Options options_;
    FakeListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A relay target as a node is one: it greets first, reads every line until
// the other side closes, then closes (FakePeer records what it read).
inline FakePeer::Options relay_receiver() {
    return {.mode = FakePeer::Mode::silent, .lines = {R"({"type":"ping","nonce":1})"}};
}

}  // namespace vove::testing
