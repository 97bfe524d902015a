// `vove node` on "regtest-lan" end to end. Every test runs inside a network
// namespace of its own: the nodes dial whatever beacons name, and nothing
// may leave this machine, let alone a broadcast.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "peers/lan_discovery.h"
#include "peers/node_identity.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "support/netns.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/vove_child.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using testing::VoveChild;

// The namespace is the test's alone, so the ports can be fixed ones: the
// shipped default port 19444 gives beacons on 19445.
constexpr std::uint16_t kBeaconPort = 19445;
// Generous, as every wait ends as soon as its condition holds: a loaded CI
// machine can take seconds before a node's first pass or deferred save.
constexpr std::uint64_t kDeadlineMs = 20000;

class LanNode : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = testing::temp_dir_of_this_process(std::string("vove-lan-") + info->name());
        if (testing::inside_test_namespace()) fs::remove_all(root_);
    }
    void TearDown() override {
        children_.clear();
        if (testing::inside_test_namespace()) fs::remove_all(root_);
    }

    // A "regtest-lan" node's directory, bound to `bind`, nothing advertised
    // and no bootnodes, one-second passes.
    fs::path make_node(const std::string& name, const std::string& bind) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        std::string text = testing::slurp(testing::source_dir() / "config" / "regtest.toml");
        testing::set_config_line(text, "name =", "name = \"regtest-lan\"");
        testing::set_config_line(text, "data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
        testing::set_config_line(text, "enabled =", "enabled = true");
        testing::set_config_line(text, "bind =", "bind = \"" + bind + "\"");
        testing::set_config_line(text, "connect_interval_secs =", "connect_interval_secs = 1");
        std::ofstream(dir / "regtest.toml") << text;
        return dir;
    }
    VoveChild& start(const fs::path& dir) {
        children_.push_back(std::make_unique<VoveChild>(dir, std::vector<std::string>{"--config", "regtest.toml", "node"}));
        EXPECT_TRUE(children_.back()->started());
        return *children_.back();
    }
    static Config config_of(const fs::path& dir) {
        return parse_config_text(testing::slurp(dir / "regtest.toml")).value();
    }
    static std::string file(const fs::path& path) { return fs::exists(path) ? testing::slurp(path) : ""; }

    // Reads status lines until one matches, within the deadline.
    static bool wait_status(VoveChild& child, const std::string& pattern, std::uint64_t deadline_ms) {
        const std::regex wanted(pattern);
        const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
        while (platform::monotonic_ms() < end) {
            auto line = child.read_line(end - platform::monotonic_ms());
            if (!line) return false;
            if (std::regex_search(*line, wanted)) return true;
        }
        return false;
    }
    // Polls `done` every 20 ms until it holds or the deadline passes.
    template <class Done>
    static bool eventually(Done done, std::uint64_t deadline_ms) {
        const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
        for (;;) {
            if (done()) return true;
            if (platform::monotonic_ms() >= end) return false;
            platform::sleep_ms(20);
        }
    }

    fs::path root_;
    std::vector<std::unique_ptr<VoveChild>> children_;
};

TEST_F(LanNode, TwoNodesFindEachOtherByBroadcast) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace_if_setup_works(
            "ip link set lo up && ip addr add 10.77.0.1/32 dev lo && "
            "ip route add 255.255.255.255/32 dev lo src 10.77.0.1");
        return;
    }
    const fs::path a = make_node("a", "10.77.0.1:19601");
    const fs::path b = make_node("b", "10.77.0.1:19602");
    VoveChild& node_a = start(a);
    VoveChild& node_b = start(b);
    EXPECT_TRUE(eventually(
        [&] {
            return file(a / "data" / "peers.json").find("\"10.77.0.1:19602\"") != std::string::npos &&
                   file(b / "data" / "peers.json").find("\"10.77.0.1:19601\"") != std::string::npos;
        },
        kDeadlineMs));
    EXPECT_TRUE(wait_status(node_a, "^p2p status .* active=2$", kDeadlineMs));
    EXPECT_TRUE(wait_status(node_b, "^p2p status .* active=2$", kDeadlineMs));
}

TEST_F(LanNode, UnicastBeaconsAreCheckedThenLearned) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace("ip link set lo up");
        return;
    }
    // Bound to loopback, the node advertises nothing and sends no beacon.
    const fs::path dir = make_node("solo", "127.0.0.1:19444");
    const std::string own_id = load_or_create_node_id(dir / "data").value();
    VoveChild& node = start(dir);
    ASSERT_TRUE(wait_status(node, "^p2p status ", kDeadlineMs));
    const Config config = config_of(dir);

    LanDiscoveryBeacon beacon{std::string(kLanBeaconMarker), 2, "regtest-lan", config.network.magic,
                              hash_to_hex(hash_block_header(build_genesis_block(config).value().header)),
                              "tcp://10.9.8.7:19500", "0123456789abcdef0123", "", 3, std::string(64, 'e'),
                              std::string(kLanBeaconUserAgent)};
    LanDiscoveryBeacon upper = beacon;
    upper.genesis_hash = to_ascii_upper(upper.genesis_hash);
    upper.listen_addr = "10.9.8.1:19500";
    LanDiscoveryBeacon ours = beacon;
    ours.node_id = own_id;
    ours.listen_addr = "10.9.8.2:19500";
    std::string good = encode_lan_beacon(beacon);
    good.insert(good.size() - 1, ",\"later\":{\"x\":1}");

    auto sender = platform::UdpSocket::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
    ASSERT_TRUE(sender);
    const auto to = *platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(kBeaconPort));
    // The three in order, again until the good one is learned (the thread
    // may bind after the first status line): the others were taken first.
    // The peer book is written before the registry, so both are waited for.
    const fs::path peers = dir / "data" / "peers.json";
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& datagram : {encode_lan_beacon(upper), encode_lan_beacon(ours), good})
                (void)sender->send_to(datagram, to);
            return file(peers).find("\"10.9.8.7:19500\"") != std::string::npos &&
                   !load_peer_registry(dir / "data").value_or(std::vector<P2PObservedPeer>{}).empty();
        },
        kDeadlineMs))
        << file(peers) << node.stderr_text();
    EXPECT_EQ(file(peers).find("10.9.8.1"), std::string::npos);
    EXPECT_EQ(file(peers).find("10.9.8.2"), std::string::npos);
    const auto registry = load_peer_registry(dir / "data").value();
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0].role, "auto-lan");
    EXPECT_EQ(registry[0].listen_addr, "10.9.8.7:19500");
    EXPECT_EQ(registry[0].observed_addr, platform::format_socket_address(sender->local_address().value()));
}

TEST_F(LanNode, AHeldBeaconPortStopsDiscoveryNotTheNode) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace("ip link set lo up");
        return;
    }
    auto holder = platform::UdpSocket::bind(
        *platform::parse_socket_address_literal("0.0.0.0:" + std::to_string(kBeaconPort)));
    ASSERT_TRUE(holder);
    const fs::path dir = make_node("held", "127.0.0.1:19444");
    VoveChild& node = start(dir);
    const std::string stopped = "lan discovery stopped: failed to bind LAN discovery UDP port 19445: "
                                "Address already in use (os error 98)\n";
    EXPECT_TRUE(eventually([&] { return node.stderr_text().find(stopped) != std::string::npos; }, kDeadlineMs))
        << node.stderr_text();
    // The node goes on: status lines keep coming after the thread ended.
    ASSERT_TRUE(wait_status(node, "^p2p status ", kDeadlineMs));
    ASSERT_TRUE(wait_status(node, "^p2p status ", kDeadlineMs));
    EXPECT_EQ(node.stderr_text(), stopped);
}

}  // namespace
}  // namespace vove
