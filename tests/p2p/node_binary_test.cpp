// `vove node` end to end: real node processes on loopback, scripted fake
// peers, and `mine` / `send` run beside them in the same data directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "support/bounded_waits.h"
#include "support/fake_peer.h"
#include "support/fixture_writers.h"
#include "support/netns.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/synthetic_chain.h"
#include "support/vove_child.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::RunResult;
using testing::VoveChild;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";

// One node's directory: its regtest.toml (p2p on, a free port, advertised
// as "tcp://127.0.0.1:P", one-second passes) and its data directory.
struct NodeDir {
    fs::path dir;
    std::uint16_t port = 0;
    std::string addr() const { return "127.0.0.1:" + std::to_string(port); }
    fs::path data() const { return dir / "data"; }

    void write_config(const std::vector<std::string>& bootnodes, const std::string& extra_p2p = "") const {
        std::string text = testing::slurp(testing::source_dir() / "config" / "regtest.toml");
        testing::set_config_line(text, "data_dir =", "data_dir = \"" + data().string() + "\"");
        testing::set_config_line(text, "coinbase_maturity =", "coinbase_maturity = 1");
        const auto p2p = text.find("[p2p]");
        std::string list;
        for (const auto& b : bootnodes) list += (list.empty() ? "\"" : ", \"") + b + "\"";
        std::string section = "[p2p]\nenabled = true\nbind = \"" + addr() + "\"\nadvertise_addr = \"tcp://" + addr() +
                              "\"\nmax_inbound_peers = 32\nmax_outbound_peers = 8\nmax_message_bytes = 33554432\n"
                              "max_blocks_per_message = 500\nconnect_interval_secs = 1\npeer_file = \"peers.json\"\n"
                              "bootnodes = [" + list + "]\n" + extra_p2p;
        if (extra_p2p.find("max_peer_errors") == std::string::npos) section += "max_peer_errors = 20\n";
        text.replace(p2p, text.find("\n[", p2p) + 1 - p2p, section);
        std::ofstream(dir / "regtest.toml") << text;
    }

    Config config() const { return parse_config_text(testing::slurp(dir / "regtest.toml")).value(); }
};

class NodeBinary : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = testing::temp_dir_of_this_process(std::string("vove-node-") + info->name());
        fs::remove_all(root_);
    }
    void TearDown() override {
        children_.clear();  // stops every node before its directory goes
        if (!root_.empty()) fs::remove_all(root_);
    }

    NodeDir make_node(const std::string& name) {
        NodeDir node{root_ / name, testing::free_loopback_port()};
        fs::create_directories(node.dir);
        return node;
    }

    // A fake peer's configuration beside `node`: its network, a data
    // directory of its own.
    Config fake_peer_config(const NodeDir& node) const {
        Config other = node.config();
        other.node.data_dir = (root_ / "fake").string();
        return other;
    }

    // Starts `vove node`.
    VoveChild& start(const NodeDir& node, const testing::ChildStreams& streams = {}) {
        children_.push_back(std::make_unique<VoveChild>(
            node.dir, std::vector<std::string>{"--config", "regtest.toml", "node"}, std::vector<std::string>{},
            std::nullopt, streams));
        VoveChild& child = *children_.back();
        EXPECT_TRUE(child.started());
        return child;
    }

    RunResult vove(const NodeDir& node, const std::string& args, const std::string& env = kOptIn) {
        return testing::run_vove(node.dir, "--config regtest.toml " + args, env);
    }

    // Reads status lines until one matches, within the deadline.
    static std::optional<std::string> wait_status(VoveChild& child, const std::string& pattern,
                                                  std::uint64_t deadline_ms) {
        const std::regex wanted(pattern);
        const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
        while (platform::monotonic_ms() < end) {
            auto line = child.read_line(end - platform::monotonic_ms());
            if (!line) break;
            if (std::regex_search(*line, wanted)) return line;
        }
        return std::nullopt;
    }

    static std::string tip_hex(const NodeDir& node) {
        const auto record = parse_chain_json(testing::slurp(node.data() / "chain.json")).value();
        return hash_to_hex(hash_block_header(record.blocks.back().header));
    }

    fs::path root_;
    std::vector<std::unique_ptr<VoveChild>> children_;
};

// The tag of the next line the fake peer reads.
std::string next_tag(FakeConnection& peer) {
    auto line = peer.read_line(5s);
    if (!line) return "(none)";
    auto message = decode_wire_message(*line);
    return message ? std::string(wire_message_tag(*message)) : "(bad) " + *line;
}

TEST_F(NodeBinary, StartsListensAndReportsStatus) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    EXPECT_EQ(child.read_line(), "ZAV P2P node listening on " + node.addr());
    EXPECT_EQ(child.read_line(), "Network=regtest advertise_addr=" + node.addr() +
                                     " automatic_discovery=dns public_seed_domains=0");
    const std::string genesis = tip_hex(node);
    EXPECT_EQ(child.read_line(3000), "p2p status height=0 tip=" + genesis + " mempool=0 peers=0 active=0");
}

// A bind address that cannot be opened, with nothing set to advertise: the
// node runs outbound-only and offers no address in its banner or Version.
TEST_F(NodeBinary, ANodeWithoutAListenerAdvertisesNothing) {
    testing::FakeListener peer;
    const NodeDir node = make_node("a");
    node.write_config({peer.address()});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    // An address of no interface here: the bind fails.
    const std::string bind = "10.255.255.1:" + std::to_string(node.port);
    testing::set_config_line(text, "bind =", "bind = \"" + bind + "\"");
    testing::set_config_line(text, "advertise_addr =", "advertise_addr = \"\"");
    std::ofstream(node.dir / "regtest.toml") << text;
    VoveChild& child = start(node);
    EXPECT_EQ(child.read_line(), "ZAV P2P node running outbound-only; inbound bind " + bind + " unavailable");
    EXPECT_EQ(child.read_line(), "Network=regtest advertise_addr= automatic_discovery=dns public_seed_domains=1");
    FakeConnection session = peer.accept(10s);
    auto line = session.read_line(5s);
    ASSERT_TRUE(line);
    auto message = decode_wire_message(*line);
    ASSERT_TRUE(message && std::holds_alternative<msg::Version>(*message)) << *line;
    EXPECT_EQ(std::get<msg::Version>(*message).listen_addr, "");
}

TEST_F(NodeBinary, DisabledP2pFailsAndTouchesNothing) {
    const NodeDir node = make_node("a");
    node.write_config({});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    text.replace(text.find("enabled = true", text.find("[p2p]")), 14, "enabled = false");
    std::ofstream(node.dir / "regtest.toml") << text;
    const RunResult run = vove(node, "node");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: p2p.enabled=false in config; set it true for node mode\n");
    EXPECT_FALSE(fs::exists(node.data()));
}

TEST_F(NodeBinary, GreetsAPeerAndSearchesTheForkOfAnotherTip) {
    const NodeDir node = make_node("a");
    node.write_config({});
    ASSERT_EQ(vove(node, "mine 3").status, 0);
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=3 ", 5000));
    const std::string tip = tip_hex(node);

    FakeConnection peer = FakeConnection::dial(node.addr());
    for (const char* tag : {"version", "get_addr", "get_peer_list", "get_mempool"}) EXPECT_EQ(next_tag(peer), tag);

    const Config other = fake_peer_config(node);
    auto version = build_version(other, TipSummary{3, std::string(64, 'a'), "6"}).value();
    version.listen_addr = "";
    ASSERT_TRUE(peer.write_line(encode_wire_message(version)));
    for (std::uint32_t from : {4u, 1u, 0u}) {
        EXPECT_EQ(peer.read_line(), encode_wire_message(msg::GetHeaders{from}));
        EXPECT_EQ(peer.read_line(), encode_wire_message(msg::GetChain{from}));
    }
    EXPECT_EQ(peer.read_line(), "{\"type\":\"inv\",\"height\":3,\"tip_hash\":\"" + tip + "\",\"work\":\"6\"}");
}

TEST_F(NodeBinary, InvalidBlocksAreRejectedUntilTheScoreEndsTheSession) {
    const NodeDir node = make_node("a");
    node.write_config({}, "max_peer_errors = 3\n");
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const auto record = parse_chain_json(testing::slurp(node.data() / "chain.json")).value();

    FakeConnection peer = FakeConnection::dial(node.addr());
    const std::string local = platform::format_socket_address(peer.stream().local_address().value());
    Block bad;
    bad.header = record.blocks.back().header;
    bad.header.prev_block_hash = hash_block_header(record.blocks.back().header);  // on the tip, but empty
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Block{bad})));
    int rejects = 0;
    for (const std::uint64_t end = platform::monotonic_ms() + 20000; platform::monotonic_ms() < end;) {
        auto line = peer.read_line(5s);
        if (!line) break;
        if (line->starts_with("{\"type\":\"reject\"")) ++rejects;
    }
    EXPECT_EQ(rejects, 3);
    EXPECT_TRUE(peer.closed());
    EXPECT_TRUE(wait_status(child, "height=0 ", 3000));
    EXPECT_NE(child.stderr_text().find("p2p inbound " + local + " ended: peer exceeded invalid-message score\n"),
              std::string::npos)
        << child.stderr_text();
}

TEST_F(NodeBinary, InboundLimitClosesExtraConnectionsUntilASlotFrees) {
    const NodeDir node = make_node("a");
    node.write_config({}, "");
    std::string text = testing::slurp(node.dir / "regtest.toml");
    testing::set_config_line(text, "max_inbound_peers =", "max_inbound_peers = 1");
    std::ofstream(node.dir / "regtest.toml") << text;
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));

    // The first peer speaks, so the newcomer cannot take its slot.
    FakeConnection first = FakeConnection::dial(node.addr());
    EXPECT_EQ(next_tag(first), "version");
    const Config other = fake_peer_config(node);
    ASSERT_TRUE(first.write_line(encode_wire_message(build_version(other, TipSummary{0, tip_hex(node), "0"}).value())));
    ASSERT_TRUE(first.write_line(encode_wire_message(msg::Ping{5})));
    for (const std::uint64_t end = platform::monotonic_ms() + 10000; platform::monotonic_ms() < end;) {
        auto line = first.read_line(3s);
        if (!line || *line == encode_wire_message(msg::Pong{5})) break;
    }
    FakeConnection second = FakeConnection::dial(node.addr());
    EXPECT_TRUE(second.wait_closed(5s));
    EXPECT_EQ(second.pending(), "");
    first.close();
    // The slot comes back once the first session has seen the close, which
    // a loaded machine may take a while to schedule: dial until a deadline.
    bool greeted = false;
    const std::uint64_t give_up = platform::monotonic_ms() + 10'000;
    while (!greeted && platform::monotonic_ms() < give_up) {
        FakeConnection next = FakeConnection::dial(node.addr());
        greeted = next.read_line(200ms).has_value();
    }
    EXPECT_TRUE(greeted);
}

// Waits for the Pong of `nonce` on `peer`; the milliseconds it took, or none.
std::optional<std::uint64_t> ping(FakeConnection& peer, std::uint64_t nonce, std::chrono::milliseconds deadline) {
    const std::uint64_t start = platform::monotonic_ms();
    if (!peer.write_line(encode_wire_message(msg::Ping{nonce}))) return std::nullopt;
    const std::string pong = encode_wire_message(msg::Pong{nonce});
    const std::uint64_t end = start + static_cast<std::uint64_t>(deadline.count());
    for (std::uint64_t now = start; now < end; now = platform::monotonic_ms()) {
        auto line = peer.read_line(std::chrono::milliseconds(end - now));
        if (!line) break;
        if (*line == pong) return platform::monotonic_ms() - start;
    }
    return std::nullopt;
}

// Silent sockets cannot hold the slots: a newcomer takes the slot of one
// that never spoke, and a peer that spoke keeps its own.
TEST_F(NodeBinary, SilentSocketsGiveTheirSlotsToAnHonestPeer) {
    const NodeDir node = make_node("a");
    node.write_config({});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    testing::set_config_line(text, "max_inbound_peers =", "max_inbound_peers = 8");
    std::ofstream(node.dir / "regtest.toml") << text;
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const Config other = fake_peer_config(node);
    const std::string version = encode_wire_message(build_version(other, TipSummary{0, tip_hex(node), "0"}).value());

    std::vector<FakeConnection> silent;
    for (int i = 0; i < 24; ++i) silent.push_back(FakeConnection::dial(node.addr()));
    FakeConnection honest = FakeConnection::dial(node.addr());
    ASSERT_TRUE(honest.write_line(version));
    const auto first = ping(honest, 1, 3s);
    ASSERT_TRUE(first) << "no answer beside 24 silent sockets";
    EXPECT_LT(*first, 3000u);

    // 24 more silent newcomers end silent sessions, never the honest one.
    for (int i = 0; i < 24; ++i) silent.push_back(FakeConnection::dial(node.addr()));
    EXPECT_TRUE(ping(honest, 2, 3s));
    FakeConnection second = FakeConnection::dial(node.addr());
    ASSERT_TRUE(second.write_line(version));
    EXPECT_TRUE(ping(second, 3, 3s));
    // Silent sockets hold no protected slot, however long connected: once
    // past its grace the first one is ended for a newcomer.
    const std::uint64_t give_up = platform::monotonic_ms() + 10'000;
    while (!silent.front().wait_closed(200ms) && platform::monotonic_ms() < give_up)
        silent.push_back(FakeConnection::dial(node.addr()));
    EXPECT_TRUE(silent.front().closed());
    EXPECT_TRUE(ping(honest, 4, 3s));
}

// A crowd from one network that keeps talking cannot hold every slot: a
// peer from another network is greeted and answered at once and keeps its
// session while the crowd, ended, comes back again and again.
TEST_F(NodeBinary, ATalkingCrowdLeavesRoomForAPeerOfAnotherNetwork) {
    constexpr int kCrowd = 48;
    constexpr std::uint64_t kPingEveryMs = 3000;
    constexpr std::uint64_t kHoldMs = 12'000;  // the soak holds it 30 s
    const NodeDir node = make_node("a");
    node.write_config({});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    testing::set_config_line(text, "max_inbound_peers =", "max_inbound_peers = 16");
    std::ofstream(node.dir / "regtest.toml") << text;
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const Config other = fake_peer_config(node);
    const std::string version = encode_wire_message(build_version(other, TipSummary{0, tip_hex(node), "0"}).value());
    const auto target = platform::parse_socket_address_literal(node.addr()).value();

    // Each member sends its Version, then a Ping every 3 s, reads what comes
    // and dials again when ended.
    std::atomic<bool> stop{false};
    std::atomic<int> dials{0};
    std::thread crowd([&] {
        struct Member {
            std::optional<platform::TcpStream> stream;
            std::uint64_t next_ping = 0;
        };
        std::vector<Member> members(kCrowd);
        char sink[65536];
        for (std::uint64_t nonce = 1; !stop; ++nonce) {
            for (Member& m : members) {
                const std::uint64_t now = platform::monotonic_ms();
                if (!m.stream) {
                    auto dialled = platform::TcpStream::connect(target, 500ms);
                    if (!dialled || !dialled->set_write_timeout(500ms) ||
                        !dialled->write_all(version + "\n"))
                        continue;
                    ++dials;
                    m.stream = std::move(*dialled);
                    m.next_ping = now + kPingEveryMs;
                }
                bool alive = true;
                for (;;) {
                    auto n = m.stream->read_now(sink, sizeof sink);
                    if (!n) {
                        alive = n.error().is_io(IoKind::would_block);
                        break;
                    }
                    if (*n == 0) {
                        alive = false;
                        break;
                    }
                }
                if (alive && now >= m.next_ping) {
                    alive = m.stream->write_all(encode_wire_message(msg::Ping{nonce}) + "\n").has_value();
                    m.next_ping = now + kPingEveryMs;
                }
                if (!alive) m.stream.reset();
            }
            platform::sleep_ms(20);
        }
    });
    struct StopCrowd {
        std::atomic<bool>& stop;
        std::thread& crowd;
        ~StopCrowd() {
            stop = true;
            crowd.join();
        }
    } stop_crowd{stop, crowd};
    // Every member in and ended at least once: the house is full and churns.
    for (const std::uint64_t end = platform::monotonic_ms() + 10000;
         dials.load() < 2 * kCrowd && platform::monotonic_ms() < end;)
        platform::sleep_ms(20);
    ASSERT_GE(dials.load(), 2 * kCrowd) << "the crowd never filled the slots";
    const int dials_before = dials.load();

    const std::uint64_t dialled_at = platform::monotonic_ms();
    FakeConnection honest = FakeConnection::dial_from("127.1.0.1", node.addr());
    auto greeting = honest.read_line(3s);
    ASSERT_TRUE(greeting) << "closed unanswered beside the crowd";
    EXPECT_EQ(std::string(wire_message_tag(decode_wire_message(*greeting).value())), "version");
    ASSERT_TRUE(honest.write_line(version));
    const auto first = ping(honest, 1, 3s);
    ASSERT_TRUE(first);
    EXPECT_LT(platform::monotonic_ms() - dialled_at, 3000u);
    for (std::uint64_t nonce = 2; platform::monotonic_ms() < dialled_at + kHoldMs; ++nonce) {
        const std::uint64_t asked = platform::monotonic_ms();
        ASSERT_TRUE(ping(honest, nonce, 3s)) << "lost its session after " << asked - dialled_at << " ms";
        const std::uint64_t now = platform::monotonic_ms();
        if (now < dialled_at + kHoldMs) platform::sleep_ms(std::min(kPingEveryMs, dialled_at + kHoldMs - now));
    }
    EXPECT_FALSE(honest.closed());
    // The crowd was ended and came back all along.
    EXPECT_GT(dials.load(), dials_before);
}

// A partial line costs the bytes received, not twice as many, and the
// memory goes back when the connections close.
TEST_F(NodeBinary, LongPartialLinesCostTheirBytesAndGiveThemBack) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));  // a pass later, settled
    const std::uint64_t idle_kb = child.proc_status("VmRSS");
    ASSERT_GT(idle_kb, 0u);

    constexpr std::size_t kConnections = 16;
    constexpr std::size_t kPartial = 8'000'000;
    const std::string bytes = "{\"type\":\"ping\",\"nonce\":1" + std::string(kPartial - 25, ' ');
    std::vector<FakeConnection> peers;
    for (std::size_t i = 0; i < kConnections; ++i) {
        peers.push_back(FakeConnection::dial(node.addr()));
        ASSERT_TRUE(peers.back().write_raw(bytes));
    }
    // Every byte sent is in the node once its receive queues are empty.
    std::uint64_t held_kb = 0;
    const std::uint64_t end = platform::monotonic_ms() + 10000;
    while (platform::monotonic_ms() < end) {
        held_kb = child.proc_status("VmRSS");
        if (held_kb >= idle_kb + kConnections * kPartial / 1024) break;
        platform::sleep_ms(50);
    }
    platform::sleep_ms(300);
    held_kb = std::max(held_kb, child.proc_status("VmRSS"));
    const std::uint64_t buffers_kb = kConnections * kPartial / 1024;
    EXPECT_LE(held_kb - idle_kb, buffers_kb * 5 / 4) << "idle " << idle_kb << " kB, held " << held_kb << " kB";

    peers.clear();
    std::uint64_t after_kb = 0;
    const std::uint64_t back = platform::monotonic_ms() + 5000;
    while (platform::monotonic_ms() < back) {
        after_kb = child.proc_status("VmRSS");
        if (after_kb <= idle_kb + 48 * 1024) break;
        platform::sleep_ms(50);
    }
    EXPECT_LE(after_kb, idle_kb + 48 * 1024) << "idle " << idle_kb << " kB, after " << after_kb << " kB";
}

// One hostile connection after another cannot flood stderr: each kind of
// line is held to a rate and what was held back is counted.
TEST_F(NodeBinary, SessionEndLinesAreHeldToARate) {
    const NodeDir node = make_node("a");
    node.write_config({});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    testing::set_config_line(text, "max_message_bytes =", "max_message_bytes = 1024");
    std::ofstream(node.dir / "regtest.toml") << text;
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    constexpr int kHostile = 40;
    for (int i = 0; i < kHostile; ++i) {
        FakeConnection peer = FakeConnection::dial(node.addr());
        ASSERT_TRUE(peer.write_raw(std::string(2000, 'x')));
        EXPECT_TRUE(peer.wait_closed(3s));
    }
    // The count shows at the first pass after its window closed.
    const std::regex summary("p2p inbound ended: (\\d+) similar lines suppressed\n");
    std::uint64_t suppressed = 0;
    const std::uint64_t end = platform::monotonic_ms() + 12000;
    std::string err;
    while (platform::monotonic_ms() < end) {
        err = child.stderr_text();
        suppressed = 0;
        for (std::sregex_iterator it(err.begin(), err.end(), summary), last; it != last; ++it)
            suppressed += std::stoull((*it)[1].str());
        std::size_t printed = 0;
        for (std::size_t at = err.find(" ended: message too large\n"); at != std::string::npos;
             at = err.find(" ended: message too large\n", at + 1))
            ++printed;
        if (printed + suppressed == kHostile) {
            EXPECT_LE(printed, 20u) << err;
            return;
        }
        platform::sleep_ms(100);
    }
    ADD_FAILURE() << "suppressed " << suppressed << "\n" << err;
}

TEST_F(NodeBinary, RejectReasonsPrintEscapedAndCut) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    FakeConnection peer = FakeConnection::dial(node.addr());
    const std::string local = platform::format_socket_address(peer.stream().local_address().value());
    ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Reject{"\x1b" + std::string(10000, 'x')})));
    ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Ping{7})));
    EXPECT_TRUE(wait_status(child, "height=0 ", 3000));
    const std::string wanted = "peer " + local + " reject: \\u001b" + std::string(255, 'x') + "\n";
    // The Pong shows the Reject was handled before we look at stderr.
    for (int i = 0; i < 8; ++i) {
        auto line = peer.read_line(3s);
        if (!line || *line == encode_wire_message(msg::Pong{7})) break;
    }
    EXPECT_NE(child.stderr_text().find(wanted), std::string::npos) << child.stderr_text().substr(0, 400);
}

TEST_F(NodeBinary, TwoNodesShareMinedBlocksAndSentTransactions) {
    const NodeDir a = make_node("a");
    const NodeDir b = make_node("b");
    a.write_config({b.addr()});
    b.write_config({a.addr()});
    VoveChild& node_a = start(a);
    VoveChild& node_b = start(b);
    ASSERT_TRUE(wait_status(node_a, "height=0 ", 5000));
    ASSERT_TRUE(wait_status(node_b, "height=0 ", 5000));

    ASSERT_EQ(vove(a, "mine 5").status, 0);
    const std::string tip = tip_hex(a);
    EXPECT_TRUE(wait_status(node_b, "height=5 tip=" + tip + " ", 15000)) << node_b.stderr_text();

    Hash20 someone{};
    someone.fill(0x22);
    const std::string to = format_address(Address{"rzav", someone});
    const RunResult sent = vove(a, "send " + to + " 1");
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(wait_status(node_b, "mempool=1 ", 15000)) << node_b.stderr_text();
}

// `mine` saves blocks into the directory of a running node while a peer
// keeps the node saving transactions: every mined block stays.
TEST_F(NodeBinary, MinedBlocksSurviveTheNodesOwnSaves) {
    const NodeDir node = make_node("a");
    node.write_config({});
    const Config config = node.config();
    auto chain = SyntheticChain::start(config).value();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    std::vector<Transaction> txs;
    const Address payee{config.network.address_prefix, Hash20{}};
    for (std::size_t b = 1; b < 30; ++b)
        txs.push_back(chain.pay(outpoint_of(chain.state().blocks[b].transactions[0], 0), payee, {100000}, 1000).value());

    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=30 ", 5000));
    FakeConnection peer = FakeConnection::dial(node.addr());
    RunResult mined;
    testing::StoppedThread miner({}, [&] { mined = vove(node, "mine 20"); });
    for (const Transaction& tx : txs) {
        ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Tx{tx})));
        platform::sleep_ms(25);
    }
    miner.stop_and_join();
    ASSERT_EQ(mined.status, 0) << mined.err;
    ASSERT_TRUE(wait_status(child, "height=50 ", 5000)) << child.stderr_text();

    const auto record = parse_chain_json(testing::slurp(node.data() / "chain.json")).value();
    ASSERT_EQ(record.blocks.size(), 51u);
    std::istringstream lines(mined.out);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, std::regex("mined height=(\\d+) hash=([0-9a-f]{64})"))) continue;
        EXPECT_EQ(hash_to_hex(hash_block_header(record.blocks.at(std::stoul(m[1])).header)), m[2].str()) << line;
        ++checked;
    }
    EXPECT_EQ(checked, 20);
}

// An inbound peer's source port is ephemeral: the node books, records and
// offers where the peer said it listens (the remote host for a wildcard),
// and nothing for a peer that listens nowhere.
TEST_F(NodeBinary, InboundPeersAreBookedWhereTheyListenNeverAtTheirSourcePort) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const Config other = fake_peer_config(node);
    const TipSummary genesis{0, tip_hex(node), "1"};

    std::vector<std::string> sources;
    for (const auto& [id, listen] : std::vector<std::pair<std::string, std::string>>{
             {"listens", "tcp://127.0.0.1:40001"}, {"wildcard", "0.0.0.0:40002"}, {"nowhere", ""}}) {
        FakeConnection peer = FakeConnection::dial(node.addr());
        sources.push_back(platform::format_socket_address(peer.stream().local_address().value()));
        auto version = build_version(other, genesis).value();
        version.node_id = id;
        version.listen_addr = listen;
        ASSERT_TRUE(peer.write_line(encode_wire_message(version)));
        ASSERT_TRUE(ping(peer, 9, 10s)) << id;
    }

    FakeConnection asker = FakeConnection::dial(node.addr());
    ASSERT_TRUE(asker.write_line(encode_wire_message(msg::GetAddr{})));
    std::optional<msg::Addr> offered;
    for (const std::uint64_t end = platform::monotonic_ms() + 10000; platform::monotonic_ms() < end;) {
        auto line = asker.read_line(5s);
        if (!line) break;
        auto message = decode_wire_message(*line);
        if (message && std::holds_alternative<msg::Addr>(*message)) {
            offered = std::get<msg::Addr>(*message);
            break;
        }
    }
    ASSERT_TRUE(offered);

    const std::set<std::string> dialable{"127.0.0.1:40001", "127.0.0.1:40002"};
    for (const std::string& addr : dialable)
        EXPECT_NE(std::find(offered->addrs.begin(), offered->addrs.end(), addr), offered->addrs.end()) << addr;
    // The files follow within a second or so (the node's peer-file writer).
    PeerAddrSet book;
    std::vector<P2PObservedPeer> registry;
    EXPECT_TRUE(testing::eventually(
        [&] {
            book = load_peer_book(node.config()).value_or(PeerAddrSet{});
            registry = load_peer_registry(node.data()).value_or(std::vector<P2PObservedPeer>{});
            return book.size() == dialable.size() && registry.size() == 3;
        },
        10000));
    EXPECT_EQ(std::set<std::string>(book.begin(), book.end()), dialable);
    EXPECT_EQ(registry.size(), 3u);
    for (const std::string& source : sources) {
        EXPECT_EQ(std::find(offered->addrs.begin(), offered->addrs.end(), source), offered->addrs.end()) << source;
        for (const P2PObservedPeer& record : registry) EXPECT_NE(record.observed_addr, source) << record.node_id;
    }
}

// A fork page that cannot win costs the node the page, not a rebuild of its
// whole chain from genesis under the chain mutex: a peer repeating a sibling
// of the tip (no error: it is not scored) gets its Ping answered at once,
// and the chain stays.
TEST_F(NodeBinary, ForkPagesThatCannotWinCostTheirOwnSize) {
    const NodeDir node = make_node("a");
    node.write_config({});
    const Config config = node.config();
    constexpr int kBlocks = 2000;
    auto chain = SyntheticChain::start(config).value();
    for (int i = 1; i < kBlocks; ++i) ASSERT_TRUE(chain.add_block());
    SyntheticChain side = chain;
    ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    Block sibling = side.make_block({}).value();
    sibling.header.time += 7;
    while (!check_header_pow(sibling.header).value()) ++sibling.header.nonce;

    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=2000 ", 10000));
    const std::string tip = tip_hex(node);
    FakeConnection peer = FakeConnection::dial(node.addr());
    std::string pages;
    for (int i = 0; i < 4000; ++i) pages += encode_wire_message(msg::Chain{kBlocks, {sibling}}) + "\n";
    ASSERT_TRUE(peer.write_raw(pages));
    EXPECT_TRUE(ping(peer, 11, 5s)) << "the pages held the session";
    EXPECT_TRUE(wait_status(child, "height=2000 tip=" + tip + " ", 3000));
}

// Each input's signing hash costs the whole transaction: a transaction of
// many inputs that spend nothing must not have them all worked out (and
// their signatures verified, on every core, under the chain mutex) before
// its first input is found missing. Its Ping is answered at once.
TEST_F(NodeBinary, ATransactionOfManyBadInputsIsRefusedCheaply) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    // A framed key and signature, as a signed input carries them.
    Bytes script = {33, 0, 0x02};
    script.resize(2 + 33, 0x79);
    for (std::uint8_t b : {8, 0, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}) script.push_back(b);
    Transaction tx;
    tx.version = 1;
    for (std::uint32_t i = 0; i < 60000; ++i) {
        OutPoint nowhere{Hash32{}, 0};
        std::memcpy(nowhere.txid.data(), &i, sizeof i);
        tx.inputs.push_back(TxIn{nowhere, script, 0xffffffffu});
    }
    tx.outputs.push_back(TxOut{1, Bytes(25, 0x76)});

    FakeConnection peer = FakeConnection::dial(node.addr());
    ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Tx{std::move(tx)})));
    EXPECT_TRUE(ping(peer, 12, 5s)) << "the transaction held the session";
    EXPECT_TRUE(wait_status(child, "height=0 .* mempool=0 ", 3000));
}

// A node serves on when the reader of its output goes (a closed log pipe, a
// restarted journal): its status lines, one a second here, then fail to be
// written, and it still greets a peer.
TEST_F(NodeBinary, ServesOnWhenItsOutputReaderGoes) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    child.close_stdout();
    EXPECT_FALSE(child.exits_within(3500)) << "ended when its output's reader went";
    FakeConnection peer = FakeConnection::dial(node.addr());
    EXPECT_EQ(next_tag(peer), "version");
}

// The registry notes a peer's last-seen second: a peer that floods pings
// after its Version gets the file rewritten at most once a second, not once
// per ping.
TEST_F(NodeBinary, APingFloodRewritesTheRegistryAtMostOnceASecond) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const Config other = fake_peer_config(node);
    FakeConnection peer = FakeConnection::dial(node.addr());
    ASSERT_TRUE(peer.write_line(encode_wire_message(build_version(other, TipSummary{0, tip_hex(node), "0"}).value())));
    ASSERT_TRUE(ping(peer, 1, 5s));

    const fs::path registry = node.data() / "peer-registry.json";
    const std::uint64_t start = platform::monotonic_ms();
    std::string flood;
    for (std::uint64_t nonce = 2; nonce < 3000; ++nonce) flood += encode_wire_message(msg::Ping{nonce}) + "\n";
    ASSERT_TRUE(peer.write_raw(flood));
    // Every version of the file seen while the pings are answered.
    std::set<fs::file_time_type::rep> versions;
    const std::string last = encode_wire_message(msg::Pong{2999});
    bool answered = false;
    while (!answered && platform::monotonic_ms() < start + 20000) {
        std::error_code ec;
        const auto written = fs::last_write_time(registry, ec);
        if (!ec) versions.insert(written.time_since_epoch().count());
        if (auto line = peer.read_line(20ms)) answered = *line == last;
    }
    ASSERT_TRUE(answered);
    const std::uint64_t seconds = (platform::monotonic_ms() - start) / 1000;
    EXPECT_LE(versions.size(), seconds + 2) << "in " << seconds << " s";
}

// The node used to read its node_id file for every Version it sent, so a
// file changed under it changed who it said it was, and the sessions of its
// peers, which keep the id of a session's first Version, would refuse its
// refreshes. It announces the id it read at start for its whole life.
TEST_F(NodeBinary, TheNodeAnnouncesTheIdItReadAtStart) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const auto announced = [&] {
        FakeConnection peer = FakeConnection::dial(node.addr());
        const auto line = peer.read_line(5s);
        if (!line) return std::string("(no greeting)");
        const auto message = decode_wire_message(*line);
        if (!message || !std::holds_alternative<msg::Version>(*message)) return "(not a version) " + *line;
        return std::get<msg::Version>(*message).node_id;
    };
    const std::string first = announced();
    EXPECT_EQ(first, testing::slurp(node.data() / "node_id"));
    std::ofstream(node.data() / "node_id", std::ios::trunc) << std::string(32, 'b');
    EXPECT_EQ(announced(), first);
}

// A FIFO where a peer file belongs used to hang the node: at start
// (peers.json), or at every greeting (node-identity.json, a node_id moved
// aside). Now it is the loader's error at once, or a file that is not there.
TEST_F(NodeBinary, PeerFilesThatAreFifosHoldNothing) {
    const NodeDir book = make_node("book");
    book.write_config({});
    fs::create_directories(book.data());
    const fs::path fifo = book.data() / "peers.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::uint64_t began = platform::monotonic_ms();
    const RunResult refused = vove(book, "node", "timeout 10");  // `timeout`: a regression must not hang the suite
    EXPECT_LT(platform::monotonic_ms() - began, 5000u);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: " + fifo.string() + " is not a regular file (a FIFO)\n");

    for (const char* name : {"node-identity.json", "node_id"}) {
        const NodeDir node = make_node(name);
        node.write_config({});
        fs::create_directories(node.data());
        ASSERT_EQ(::mkfifo((node.data() / name).c_str(), 0600), 0);
        VoveChild& child = start(node);
        ASSERT_TRUE(wait_status(child, "height=0 ", 5000)) << name;
        FakeConnection peer = FakeConnection::dial(node.addr());
        EXPECT_EQ(next_tag(peer), "version") << name;
    }
}

// A peer file mistyped as another data directory's wallet used to be read
// as an empty book and replaced at start: the keys were gone, with no
// message. Now the node and `sync` refuse, naming the file, and it stays as
// it was. A node_id that is a link to nothing stops the start, named, where
// it used to fail every handshake.
TEST_F(NodeBinary, StartRefusesFilesItMustNotReplace) {
    const NodeDir other = make_node("other");
    other.write_config({});
    ASSERT_EQ(vove(other, "wallet-new").status, 0);
    const fs::path wallet = other.data() / "wallet.json";
    const std::string keys = testing::slurp(wallet);
    ASSERT_NE(keys.find("secret_key_hex"), std::string::npos);

    const NodeDir node = make_node("a");
    node.write_config({});
    std::string text = testing::slurp(node.dir / "regtest.toml");
    testing::set_config_line(text, "peer_file =", "peer_file = \"../../other/data/wallet.json\"");
    std::ofstream(node.dir / "regtest.toml") << text;
    const std::string refused = "error: " + wallet.string() + " is not a peer book; not replacing it\n";
    for (const char* command : {"node", "sync"}) {
        const RunResult run = vove(node, command, "timeout 20");  // a node that starts is a failure too
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, refused) << command;
        EXPECT_EQ(testing::slurp(wallet), keys) << command;
    }

    const NodeDir linked = make_node("linked");
    linked.write_config({});
    fs::create_directories(linked.data());
    const fs::path id = linked.data() / "node_id";
    fs::create_symlink(root_ / "unmounted" / "node_id", id);
    const RunResult run = vove(linked, "node", "timeout 20");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: " + id.string() + " is a symbolic link to " + (root_ / "unmounted" / "node_id").string() +
                           ", which does not exist\n");
    EXPECT_TRUE(fs::is_symlink(id));
}

// A peer list dated at the end of time used to fill the registry for good:
// every peer met later was evicted at once. Received times are cut to now,
// and peers met here are never displaced by what a peer says.
TEST_F(NodeBinary, APeerListOfMadeUpTimesNeitherLastsNorDisplacesPeersMetHere) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    const Config other = fake_peer_config(node);
    const auto greet = [&](FakeConnection& peer, const std::string& id) {
        auto version = build_version(other, TipSummary{0, tip_hex(node), "0"}).value();
        version.node_id = id;
        return peer.write_line(encode_wire_message(version)) && ping(peer, 1, 5s);
    };
    FakeConnection honest = FakeConnection::dial(node.addr());
    ASSERT_TRUE(greet(honest, "honest"));

    FakeConnection liar = FakeConnection::dial(node.addr());
    ASSERT_TRUE(greet(liar, "liar"));
    msg::PeerList planted;
    for (int i = 0; i < 300; ++i)
        planted.peers.push_back(P2PObservedPeer{i == 7 ? "honest" : "planted" + std::to_string(i), "9.9.9.9:1", "", 1,
                                                "", "", "node", "", UINT64_MAX});
    ASSERT_TRUE(liar.write_line(encode_wire_message(planted)));
    ASSERT_TRUE(ping(liar, 2, 5s));

    FakeConnection later = FakeConnection::dial(node.addr());
    ASSERT_TRUE(greet(later, "later"));
    std::vector<P2PObservedPeer> registry;
    EXPECT_TRUE(testing::eventually(
        [&] {
            registry = load_peer_registry(node.data()).value_or(std::vector<P2PObservedPeer>{});
            return std::ranges::find(registry, "later", &P2PObservedPeer::node_id) != registry.end();
        },
        10000));
    const std::uint64_t now = registry_now();
    EXPECT_EQ(registry.size(), 256u);
    for (const P2PObservedPeer& record : registry) EXPECT_LE(record.last_seen_unix, now) << record.node_id;
    for (const std::string id : {"honest", "liar", "later"}) {
        const auto found = std::ranges::find(registry, id, &P2PObservedPeer::node_id);
        ASSERT_NE(found, registry.end()) << id;
        EXPECT_TRUE(found->seen_here) << id;
        EXPECT_NE(found->observed_addr, "9.9.9.9:1") << id;
    }
}

// A peer that writes its lines and closes before the node's greeting reaches
// it resets the connection under that greeting: the lines are handled all
// the same.
TEST_F(NodeBinary, LinesAPeerSentBeforeItClosedAreHandledThoughTheGreetingFails) {
    const NodeDir node = make_node("a");
    node.write_config({});
    const Config config = node.config();
    auto chain = SyntheticChain::start(config).value();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const Address payee{config.network.address_prefix, Hash20{}};
    std::vector<Transaction> txs;
    for (std::size_t b = 1; b <= 3; ++b)
        txs.push_back(chain.pay(outpoint_of(chain.state().blocks[b].transactions[0], 0), payee, {100000}, 1000).value());
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=4 ", 5000));

    Config other = config;
    other.node.data_dir = (root_ / "fake").string();
    const std::string version = encode_wire_message(build_version(other, summarize_tip(chain.state().blocks)).value());
    for (const Transaction& tx : txs) {
        FakeConnection peer = FakeConnection::dial(node.addr());
        ASSERT_TRUE(peer.write_raw(version + "\n" + encode_wire_message(msg::Tx{tx}) + "\n"));
        peer.close();
    }
    EXPECT_TRUE(wait_status(child, "mempool=3 ", 5000)) << child.stderr_text();
}

// A data directory without a node of its own, whose one peer is a running
// node: every block it mines and every payment it sends reaches the node.
TEST_F(NodeBinary, ADirectoryWithoutANodeReachesItsOnePeerEveryTime) {
    const NodeDir r = make_node("r");
    const NodeDir s = make_node("s");
    r.write_config({});
    s.write_config({r.addr()});
    VoveChild& node = start(r);
    ASSERT_TRUE(wait_status(node, "height=0 ", 5000));
    ASSERT_EQ(vove(s, "wallet-new").status, 0);
    ASSERT_EQ(vove(s, "mine 5").status, 0);  // a coinbase for each payment
    ASSERT_TRUE(wait_status(node, "height=5 tip=" + tip_hex(s) + " ", 5000)) << node.stderr_text();

    Hash20 someone{};
    someone.fill(0x22);
    const std::string to = format_address(Address{"rzav", someone});
    for (int i = 1; i <= 3; ++i) {
        const RunResult sent = vove(s, "send " + to + " 1");
        ASSERT_EQ(sent.status, 0) << sent.err;
        EXPECT_NE(sent.out.find("relayed_to_peers: 3\n"), std::string::npos) << sent.out;
        EXPECT_TRUE(wait_status(node, "mempool=" + std::to_string(i) + " ", 5000)) << node.stderr_text();
    }
}

// One node per data directory: a second one is refused naming the directory
// and the running node's process id, commands beside the node keep working,
// and the lock goes with the node however it ends.
TEST_F(NodeBinary, ASecondNodeOnOneDataDirectoryIsRefused) {
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& first = start(node);
    ASSERT_TRUE(wait_status(first, "height=0 ", 5000));

    const RunResult second = vove(node, "node", "timeout 10");  // a second node that runs is a failure too
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "error: another vove node (pid " + std::to_string(first.pid()) +
                              ") is running on the data directory " + node.data().string() + "\n");
    EXPECT_EQ(vove(node, "mine 1").status, 0);
    EXPECT_TRUE(wait_status(first, "height=1 ", 5000));

    ::kill(first.pid(), SIGKILL);
    first.stop();
    VoveChild& again = start(node);
    EXPECT_EQ(again.read_line(5000), "ZAV P2P node listening on " + node.addr());
}

// A flood of Addr messages booking addresses that never answer: the node
// dials them on threads of their own, so its passes keep their pace and the
// status line never pauses.
TEST_F(NodeBinary, AnAddrFloodOfSilentAddressesNeverHoldsUpTheStatusLine) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    const NodeDir node = make_node("a");
    node.write_config({});
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=0 ", 5000));
    // A session takes one Addr a second, and one network has a share of the
    // book: twenty sessions of twenty networks book them at once.
    std::vector<FakeConnection> peers;
    for (std::size_t first = 0; first < 1000; first += 50) {
        const std::string from = "127." + std::to_string(40 + first / 50) + ".0.1";
        FakeConnection& peer = peers.emplace_back(FakeConnection::dial_from(from, node.addr()));
        ASSERT_TRUE(peer.write_line(
            encode_wire_message(build_version(fake_peer_config(node), TipSummary{0, tip_hex(node), "1"}).value())));
        msg::Addr addr;
        for (std::size_t i = first; i < first + 50; ++i) addr.addrs.push_back(testing::silent_peer_addr(i));
        ASSERT_TRUE(peer.write_line(encode_wire_message(addr)));
    }
    ASSERT_TRUE(wait_status(child, " peers=1000 ", 10000));

    // Each pass dials up to max_outbound_peers of them; none may hold it up.
    const std::uint64_t end = platform::monotonic_ms() + 20000;
    std::size_t passes = 0;
    while (platform::monotonic_ms() < end) {
        const auto line = child.read_line(6000);
        ASSERT_TRUE(line) << "no status line for 6 s after " << passes << " passes";
        EXPECT_TRUE(line->starts_with("p2p status height=0 ")) << *line;
        ++passes;
    }
    EXPECT_GE(passes, 5u);
}

// A mempool transaction with silent addresses booked: the main loop's relays
// try each of them with a 2-second connect, on threads of their own, so the
// status line keeps its pace through every 6-second re-announcement.
TEST_F(NodeBinary, RelaysToSilentAddressesNeverHoldUpTheStatusLine) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    const NodeDir node = make_node("a");
    node.write_config({});
    const Config config = node.config();
    auto chain = SyntheticChain::start(config).value();
    ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const Transaction tx = chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0),
                                     Address{config.network.address_prefix, Hash20{}}, {100000}, 1000)
                               .value();
    VoveChild& child = start(node);
    ASSERT_TRUE(wait_status(child, "height=1 ", 5000));

    FakeConnection peer = FakeConnection::dial(node.addr());
    ASSERT_TRUE(peer.write_line(
        encode_wire_message(build_version(fake_peer_config(node), summarize_tip(chain.state().blocks)).value())));
    msg::Addr addr;
    for (std::size_t i = 0; i < kMaxLearnedPerTeller; ++i) addr.addrs.push_back(testing::silent_peer_addr(i));
    ASSERT_TRUE(peer.write_line(encode_wire_message(addr)));
    ASSERT_TRUE(wait_status(child, " peers=" + std::to_string(kMaxLearnedPerTeller) + " ", 10000));
    ASSERT_TRUE(peer.write_line(encode_wire_message(msg::Tx{tx})));
    ASSERT_TRUE(wait_status(child, " mempool=1 ", 10000)) << child.stderr_text();

    // Each relay tries 16 silent targets, 32 s if it ran on the loop.
    const std::uint64_t end = platform::monotonic_ms() + 20000;
    std::size_t passes = 0;
    while (platform::monotonic_ms() < end) {
        const auto line = child.read_line(6000);
        ASSERT_TRUE(line) << "no status line for 6 s after " << passes << " passes";
        EXPECT_TRUE(line->starts_with("p2p status height=1 ")) << *line;
        ++passes;
    }
    EXPECT_GE(passes, 5u);
}

// A pipe filled to the brim before a node gets it as its stderr, read by
// nobody until the test drains it.
class FullPipe {
public:
    FullPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        read_ = ends[0];
        write_ = ends[1];
        testing::fill_to_the_brim(write_);
    }
    ~FullPipe() {
        for (const int fd : {read_, write_})
            if (fd >= 0) ::close(fd);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    int write_end() const { return write_; }
    // Everything in the pipe now, the filler's 'x' left out.
    std::string drain() { return testing::drain_past_filler(read_); }

private:
    int read_ = -1;
    int write_ = -1;
};

// The height of the chain saved in `node`'s data directory, none while it
// cannot be read.
std::optional<std::size_t> saved_height(const NodeDir& node) {
    const auto record = parse_chain_json(testing::slurp(node.data() / "chain.json"));
    if (!record || record->blocks.empty()) return std::nullopt;
    return record->blocks.size() - 1;
}

// The node's stderr used to be written with a blocking write on the shared
// stream: with a pipe nobody read, the first session that ended with a line
// held the stream's lock in the write, every later line waited on that lock
// (each a session thread kept), and so did the main loop's status pass, which
// then neither dialled nor printed. Now each line goes out at once or is
// dropped and counted, and no thread waits.
TEST_F(NodeBinary, AStderrNobodyReadsHoldsNoThreadOfTheNode) {
    const NodeDir boot = make_node("boot");
    const NodeDir node = make_node("node");
    boot.write_config({});
    node.write_config({boot.addr()});
    ASSERT_EQ(vove(boot, "mine 2").status, 0);
    VoveChild* boot_child = &start(boot);
    ASSERT_TRUE(wait_status(*boot_child, "height=2 ", 5000));
    FullPipe err;
    VoveChild& child = start(node, {.stderr_fd = err.write_end()});
    ASSERT_TRUE(wait_status(child, "height=2 ", 10000));
    const std::uint64_t before = child.proc_status("Threads");

    // Forty sessions, each ended by an undecodable line: a line on stderr
    // for each, ten a window of 5 s and the rest counted.
    const auto crowd_comes = [&] {
        std::vector<FakeConnection> crowd;
        for (int i = 0; i < 40; ++i) {
            crowd.push_back(FakeConnection::dial(node.addr()));
            EXPECT_TRUE(crowd.back().write_line(R"({"type":"nonsense","x":1})"));
        }
        for (FakeConnection& peer : crowd) EXPECT_TRUE(peer.wait_closed(5s));
    };
    crowd_comes();
    // The window closes and its count is due: the status lines go on past it.
    const std::uint64_t window_closed = platform::monotonic_ms() + 6000;
    bool passes_go_on = false;
    while (!passes_go_on && platform::monotonic_ms() < window_closed + 4000)
        passes_go_on = child.read_line(window_closed + 4000 - platform::monotonic_ms()).has_value() &&
                       platform::monotonic_ms() >= window_closed;
    EXPECT_TRUE(passes_go_on) << "no status line once the window of the ended sessions closed";
    // A second crowd in a new window.
    crowd_comes();
    std::uint64_t after = 0;
    EXPECT_TRUE(testing::eventually([&] { return (after = child.proc_status("Threads")) <= before + 10; }, 30000))
        << before << " threads before the crowds, " << after << " after";

    // The bootnode comes back with a block mined while it was away.
    boot_child->stop();
    ASSERT_EQ(vove(boot, "mine 1").status, 0);
    const std::string tip = tip_hex(boot);
    const std::uint64_t back = platform::monotonic_ms();
    boot_child = &start(boot);
    EXPECT_TRUE(wait_status(child, "height=3 tip=" + tip + " ", 10000)) << "bootnode's block not held";
    std::cout << "threads before the crowds " << before << ", after " << after << "; waited "
              << platform::monotonic_ms() - back << " ms for the bootnode's block\n";

    // Read at last: the next line that gets out (the late session's end,
    // or a count of lines held back) comes after the count of those dropped.
    err.drain();
    FakeConnection late = FakeConnection::dial(node.addr());
    ASSERT_TRUE(late.write_line(R"({"type":"nonsense","x":1})"));
    std::string got;
    EXPECT_TRUE(testing::eventually([&] { return std::ranges::count(got += err.drain(), '\n') >= 2; }, 5000));
    EXPECT_TRUE(std::regex_search(got, std::regex("^stderr: [0-9]+ lines dropped while stderr was full\np2p inbound ")))
        << got;
}

// The start-up lines used to be written and flushed on the main thread
// before its loop began: with stdout already full (a supervisor restarting
// the node into a pipe whose reader is stuck) the node took sessions but
// never dialled. They go out as the status line does, whole or dropped.
TEST_F(NodeBinary, AFullStdoutAtStartHoldsUpNoDial) {
    const NodeDir boot = make_node("boot");
    const NodeDir node = make_node("node");
    boot.write_config({});
    node.write_config({boot.addr()});
    ASSERT_EQ(vove(boot, "mine 4").status, 0);
    VoveChild& boot_child = start(boot);
    ASSERT_TRUE(wait_status(boot_child, "height=4 ", 5000));
    const std::uint64_t started = platform::monotonic_ms();
    VoveChild& child = start(node, {.stderr_fd = std::nullopt, .stdout_full = true});
    // Nothing of its stdout gets out: its saved chain says how far it got.
    EXPECT_TRUE(testing::eventually([&] { return saved_height(node) == 4u; }, 10000)) << child.stderr_text();
    std::cout << "waited " << platform::monotonic_ms() - started << " ms for the bootnode's chain\n";
    // Once read, the first line that gets out (after the filler) counts what
    // was dropped, the start-up lines among them.
    const auto first = child.read_line(5000);
    ASSERT_TRUE(first);
    const std::string line = first->substr(first->find_first_not_of('x'));
    EXPECT_TRUE(std::regex_search(line, std::regex("^p2p status height=4 .* dropped=[0-9]+$"))) << line;
}

// What a crowd host does with a connection the node made.
enum class CrowdHost { accepts_and_closes, greets_and_closes, greets_then_silent };

// The crowd: one listener on every address of 14.0.0.0/8 (routed to lo),
// behaving as `kind` on each connection, silent ones held until the node
// closes them. It tells the node's outbound sessions (their greeting asks
// for the chain from height 0) from its catch-up's and relays' short
// connections, and counts them by the /16 the node dialled.
class CrowdListener {
public:
    CrowdListener(CrowdHost kind, std::string version_line) : kind_(kind), version_(std::move(version_line)) {
        listener_ = platform::TcpListener::bind(*platform::parse_socket_address_literal("0.0.0.0:0")).value();
        port_ = listener_.local_address().value().port;
        thread_ = std::thread([this] { serve(); });
    }
    ~CrowdListener() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    // The most live sessions of the node held by one dialled /16 so far.
    std::size_t most_sessions_of_one_group() const { return most_.load(); }

private:
    struct Held {
        FakeConnection connection;
        std::string group;
        bool session = false;
    };

    void serve() {
        const std::string get_chain_0 = encode_wire_message(msg::GetChain{0});
        std::vector<Held> held;
        while (!stop_) {
            if (auto accepted = listener_.accept_within(20ms)) {
                if (kind_ != CrowdHost::accepts_and_closes) (void)accepted->stream.write_all(version_);
                if (kind_ == CrowdHost::greets_then_silent) {
                    const std::string local = platform::format_socket_address(accepted->stream.local_address().value());
                    held.push_back(Held{FakeConnection(std::move(accepted->stream)),
                                        local.substr(0, local.find('.', local.find('.') + 1)), false});
                }
            }
            std::map<std::string, std::size_t> live;
            for (Held& h : held) {
                while (auto line = h.connection.read_line(3ms)) h.session = h.session || *line == get_chain_0;
                if (h.session && !h.connection.closed()) ++live[h.group];
            }
            std::erase_if(held, [](Held& h) { return h.connection.closed(); });
            for (const auto& [group, n] : live) most_ = std::max(most_.load(), n);
        }
    }

    CrowdHost kind_;
    std::string version_;
    platform::TcpListener listener_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> most_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sixteen networks fill the node's book with 64 hosts each, all one kind of
// dead host, then an honest node's address is told. The dial loop walked the
// book in byte order, a bootnode one entry among a thousand, and kept a peer
// that greeted and went silent for good: a restarted bootnode's block took
// over 40 s to arrive, the honest node waited two minutes, and silent hosts
// held every outbound session. The bootnode is dialled first every pass, the
// networks take turns, and no remote /16 holds more than four sessions.
class NodeCrowd : public NodeBinary {
protected:
    void run(CrowdHost kind) {
        if (!testing::inside_test_namespace()) {
            testing::rerun_in_namespace("ip link set lo up && ip route add local 14.0.0.0/7 dev lo");
            return;
        }
        NodeDir boot = make_node("boot");
        NodeDir honest = make_node("honest");
        honest.port = testing::free_loopback_port();
        const NodeDir node = make_node("node");
        // The bootnode and the honest node dial nobody (the crowd counts only
        // the node's sessions); the honest node listens in a /16 of its own,
        // its address sorting after the crowd's.
        const std::string honest_addr = "15.7.0.1:" + std::to_string(honest.port);
        for (const NodeDir* quiet : {&boot, &honest}) {
            quiet->write_config({});
            std::string text = testing::slurp(quiet->dir / "regtest.toml");
            testing::set_config_line(text, "max_outbound_peers =", "max_outbound_peers = 0");
            if (quiet == &honest) {
                testing::set_config_line(text, "bind =", "bind = \"" + honest_addr + "\"");
                testing::set_config_line(text, "advertise_addr =", "advertise_addr = \"tcp://" + honest_addr + "\"");
            }
            std::ofstream(quiet->dir / "regtest.toml") << text;
        }
        node.write_config({boot.addr()});
        ASSERT_EQ(vove(boot, "mine 1").status, 0);
        VoveChild& boot_child = start(boot);
        ASSERT_TRUE(wait_status(boot_child, "height=1 ", 5000));
        VoveChild& node_child = start(node);
        ASSERT_TRUE(wait_status(node_child, "height=1 ", 10000)) << node_child.stderr_text();
        VoveChild& honest_child = start(honest);
        ASSERT_TRUE(wait_status(honest_child, "active=0", 5000));

        const std::string version = encode_wire_message(
            build_version(fake_peer_config(node), TipSummary{0, std::string(64, '0'), "1"}).value()) + "\n";
        CrowdListener crowd(kind, version);
        std::vector<FakeConnection> tellers;
        for (int n = 1; n <= 16; ++n) {
            FakeConnection& teller =
                tellers.emplace_back(FakeConnection::dial_from("14." + std::to_string(n) + ".0.1", node.addr()));
            ASSERT_TRUE(teller.write_line(encode_wire_message(
                build_version(fake_peer_config(node), TipSummary{0, std::string(64, '0'), "1"}).value())));
            msg::Addr addr;
            for (int i = 0; i < 64; ++i)
                addr.addrs.push_back("14." + std::to_string(n) + "." + std::to_string(i / 250 + 1) + "." +
                                     std::to_string(i % 250 + 1) + ":" + std::to_string(crowd.port()));
            ASSERT_TRUE(teller.write_line(encode_wire_message(addr)));
        }
        // A book of a bootnode and 1,000 crowd addresses.
        ASSERT_TRUE(wait_status(node_child, " peers=1001 ", 15000)) << node_child.stderr_text().substr(0, 2000);
        FakeConnection told = FakeConnection::dial_from("127.9.0.1", node.addr());
        ASSERT_TRUE(told.write_line(encode_wire_message(
            build_version(fake_peer_config(node), TipSummary{0, std::string(64, '0'), "1"}).value())));
        ASSERT_TRUE(told.write_line(encode_wire_message(msg::Addr{{honest_addr}})));
        const std::uint64_t booked = platform::monotonic_ms();
        // The honest node has its session within 30 s, and no remote /16 ever more than 4.
        bool reached = false;
        while (!reached && platform::monotonic_ms() - booked < 30000) {
            const auto line = honest_child.read_line(500);
            // It has no session until the node's comes.
            reached = line && line->starts_with("p2p status") && line->find(" active=0") == std::string::npos;
        }
        EXPECT_TRUE(reached) << "the honest node had no session within 30 s";
        std::cerr << "honest node's session after " << platform::monotonic_ms() - booked << " ms\n";

        // The bootnode restarts with a block the node lacks (and a book that
        // no longer names the node, so the node must dial it).
        boot_child.stop();
        fs::remove(boot.data() / "peers.json");
        fs::remove(boot.data() / "peer-registry.json");
        ASSERT_EQ(vove(boot, "mine 1").status, 0);  // relayed to nobody
        const std::string tip = tip_hex(boot);
        VoveChild& back = start(boot);
        ASSERT_TRUE(back.read_line(5000));
        const std::uint64_t returned = platform::monotonic_ms();
        bool held = false;
        while (!held && platform::monotonic_ms() - returned < 10000) {
            const auto line = node_child.read_line(500);
            held = line && line->find("height=2 tip=" + tip) != std::string::npos;
        }
        EXPECT_TRUE(held) << "the bootnode's block not held 10 s after it came back";
        std::cerr << "bootnode's block held after " << platform::monotonic_ms() - returned << " ms\n";
        if (kind == CrowdHost::greets_then_silent) {
            // Silent hosts' sessions last until their refresh goes unanswered:
            // long enough for every network to reach its bound, never past it.
            const std::uint64_t watched = platform::monotonic_ms();
            while (crowd.most_sessions_of_one_group() < 4 && platform::monotonic_ms() - watched < 20000)
                platform::sleep_ms(100);
            platform::sleep_ms(3000);
            EXPECT_EQ(crowd.most_sessions_of_one_group(), 4u);
        }
        EXPECT_LE(crowd.most_sessions_of_one_group(), 4u);
        std::cerr << "most sessions of one remote /16: " << crowd.most_sessions_of_one_group() << "\n";
    }
};

TEST_F(NodeCrowd, AcceptingAndClosingHosts) { run(CrowdHost::accepts_and_closes); }
TEST_F(NodeCrowd, HostsThatGreetAndClose) { run(CrowdHost::greets_and_closes); }
TEST_F(NodeCrowd, HostsThatGreetAndGoSilent) { run(CrowdHost::greets_then_silent); }

}  // namespace
}  // namespace vove
