// The peer book's shares through a real node's restarts: 50 honest
// networks fill its book, 16 networks crowd in, and after each SIGTERM the
// crowd comes back with 64 new addresses each. Run inside a network
// namespace of the test's own, where lo drops every SYN to the booked
// addresses (9/8, 10/8, 11/8, 12/8), so the node's dials there neither
// answer nor fail while the test runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_book.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/netns.h"
#include "support/regtest.h"
#include "support/vove_child.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::VoveChild;

constexpr const char* kSilentBookSetup =
    "ip link set lo up && ip route add 9.0.0.0/8 dev lo && ip route add 10.0.0.0/8 dev lo && "
    "ip route add 11.0.0.0/8 dev lo && ip route add 12.0.0.0/8 dev lo";

// A node's regtest.toml in `dir`: p2p on at `bind`, no seeds.
void write_node_config(const fs::path& dir, const std::string& bind) {
    std::string text = testing::slurp(testing::source_dir() / "config" / "regtest.toml");
    testing::set_config_line(text, "data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
    testing::set_config_line(text, "enabled = false", "enabled = true");
    testing::set_config_line(text, "bind =", "bind = \"" + bind + "\"");
    testing::set_config_line(text, "bootnodes =", "bootnodes = []");
    fs::create_directories(dir);
    std::ofstream(dir / "regtest.toml") << text;
}

bool listening_within(VoveChild& node, std::uint64_t deadline_ms) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    while (platform::monotonic_ms() < end) {
        const auto line = node.read_line(end - platform::monotonic_ms());
        if (!line) return false;
        if (line->find("p2p status height=") != std::string::npos) return true;
    }
    return false;
}

class BookNode {
public:
    explicit BookNode(const fs::path& dir) : dir_(dir), addr_("127.0.0.1:" + std::to_string(testing::free_loopback_port())) {
        write_node_config(dir_, addr_);
        config_ = parse_config_text(testing::slurp(dir_ / "regtest.toml")).value();
        Config fake = config_;
        fake.node.data_dir = (dir_ / "fake").string();
        const Block genesis = build_genesis_block(config_).value();
        fake_ = fake;
        genesis_hex_ = hash_to_hex(hash_block_header(genesis.header));
    }

    bool start() {
        child_ = std::make_unique<VoveChild>(dir_, std::vector<std::string>{"--config", "regtest.toml", "node"});
        return child_->started() && listening_within(*child_, 15000);
    }
    // SIGTERM, as a supervisor stops it.
    void stop() { child_.reset(); }

    // A session from `from` (a loopback IP, whose /16 is the teller) that
    // greets the node, tells it `addrs` and waits for the Pong that follows.
    bool tell(const std::string& from, const std::vector<std::string>& addrs) {
        FakeConnection peer = FakeConnection::dial_from(from, addr_);
        if (!peer.connected()) return false;
        Config fake = fake_;
        fake.p2p.node_id = "teller-" + from;
        auto version = build_version(fake, TipSummary{0, genesis_hex_, "1"});
        if (!version) return false;
        const std::uint64_t nonce = ++nonce_;
        if (!peer.write_line(encode_wire_message(*version)) || !peer.write_line(encode_wire_message(msg::Addr{addrs})) ||
            !peer.write_line(encode_wire_message(msg::Ping{nonce})))
            return false;
        for (;;) {
            const auto line = peer.read_line(10s);
            if (!line) return false;
            const auto message = decode_wire_message(*line);
            if (message && std::holds_alternative<msg::Pong>(*message) && std::get<msg::Pong>(*message).nonce == nonce)
                return true;
        }
    }

    // Once peers.json holds `addr`, it holds everything the node was told
    // before it (the flush writes the whole book).
    bool flushed_with(const std::string& addr) {
        const std::uint64_t end = platform::monotonic_ms() + 10000;
        while (platform::monotonic_ms() < end) {
            if (book().contains(addr)) return true;
            platform::sleep_ms(100);
        }
        return false;
    }
    PeerAddrSet book() const { return load_peer_book(config_).value_or(PeerAddrSet{}); }

private:
    fs::path dir_;
    std::string addr_;
    Config config_;
    Config fake_;
    std::string genesis_hex_;
    std::uint64_t nonce_ = 0;
    std::unique_ptr<VoveChild> child_;
};

// `count` hosts of their own in the /16 `net` ("10.3."), from the first-th on.
std::vector<std::string> hosts(const std::string& net, int count, int first) {
    std::vector<std::string> addrs;
    for (int i = first; i < first + count; ++i)
        addrs.push_back(net + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":9000");
    return addrs;
}

// A restart used to undo the defence: every address read back counted under
// one holder with no teller, the largest, and a crowd of 16 networks coming
// back took the honest networks' places (58 of 1,000 left when its
// addresses sorted first, 0-8 when they sorted last).
TEST(PeerBookRestart, TheHonestShareOutlastsTheNodesRestarts) {
    if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(kSilentBookSetup);
        return;
    }
    const fs::path root = testing::fresh_dir("book-restart");
    // Honest network n (127.<1 + n>.0.0/16) names 20 hosts of 10.<n / 10>;
    // crowd network k (127.<200 + k>.0.0/16) names 64 a round of 9.<k> or
    // 11.<k>, before or after the honest ones.
    for (const char* crowd_net : {"9.", "11."}) {
        SCOPED_TRACE(std::string("crowd in ") + crowd_net + "0.0.0/8");
        BookNode node(root / crowd_net);
        ASSERT_TRUE(node.start());
        for (int n = 0; n < 50; ++n)
            ASSERT_TRUE(node.tell("127." + std::to_string(1 + n) + ".0.1",
                                  hosts("10." + std::to_string(n / 10) + ".", 20, n % 10 * 20)));
        const auto crowd_round = [&](int round) {
            for (int k = 0; k < 16; ++k)
                ASSERT_TRUE(node.tell("127." + std::to_string(200 + k) + ".0.1",
                                      hosts(crowd_net + std::to_string(k) + ".", 64, 64 * round)));
            // The marker's flush holds the round.
            const std::string marker = "12.0.0." + std::to_string(round + 1) + ":9000";
            ASSERT_TRUE(node.tell("127.99.0.1", {marker}));
            ASSERT_TRUE(node.flushed_with(marker));
        };
        const auto honest_in_file = [&] {
            const PeerAddrSet book = node.book();
            EXPECT_GE(book.size(), 999u);
            return std::ranges::count_if(book, [](const std::string& a) { return a.starts_with("10."); });
        };
        crowd_round(0);
        EXPECT_GE(honest_in_file(), 740);
        for (int restart = 1; restart <= 2; ++restart) {
            node.stop();
            ASSERT_TRUE(node.start());
            crowd_round(restart);
            EXPECT_GE(honest_in_file(), 680) << "after restart " << restart;
        }
        node.stop();
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vove
