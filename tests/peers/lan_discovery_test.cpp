#include "config/config.h"
#include "peers/lan_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "peers/node_identity.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/netns.h"
#include "support/regtest.h"

namespace vove {
namespace {

using platform::PortSharing;
using platform::UdpSocket;
using testing::loopback_v4;

// A UDP port that was free a moment ago on every interface.
std::uint16_t free_udp_port() {
    auto probe = UdpSocket::bind(*platform::parse_socket_address_literal("0.0.0.0:0"));
    EXPECT_TRUE(probe);
    return probe ? probe->local_address().value().port : 0;
}

// A "regtest-lan" node listening on loopback: it advertises nothing, so it
// never broadcasts, and its beacon port is `udp_port`.
Config lan_config(const std::filesystem::path& dir, std::uint16_t udp_port, std::string bind = "127.0.0.1:19444") {
    Config config = testing::regtest_config(dir);
    config.network.name = "regtest-lan";
    config.network.default_port = static_cast<std::uint16_t>(udp_port - 1);
    config.p2p.enabled = true;
    config.p2p.bind = std::move(bind);
    config.p2p.advertise_addr.clear();
    config.p2p.bootnodes.clear();
    return config;
}

std::string genesis_hash_of(const Config& config) {
    return hash_to_hex(hash_block_header(build_genesis_block(config).value().header));
}

LanDiscoveryBeacon beacon_for(const Config& config) {
    return {std::string(kLanBeaconMarker), 2, config.network.name, config.network.magic, genesis_hash_of(config),
            "tcp://10.9.8.7:19500", "feedfacefeedface0001", "rzav1miner", 12, std::string(64, 'a'),
            std::string(kLanBeaconUserAgent)};
}

LanTipSource fixed_tip() {
    return [] { return std::optional<TipSummary>(TipSummary{0, std::string(64, '0'), "0"}); };
}

TEST(LanBeacon, WritesElevenKeysCompactAndReadsOnlyWholeBeacons) {
    const LanDiscoveryBeacon beacon{"zav-lan-discovery-v1", 2, "regtest-lan", "0xfabfb5da", "ab", "10.0.0.1:1",
                                    "id", "", 3, "cd", "/ZAV Core:1.7.7/"};
    const std::string text = encode_lan_beacon(beacon);
    EXPECT_EQ(text,
              R"({"marker":"zav-lan-discovery-v1","protocol":2,"network":"regtest-lan","magic":"0xfabfb5da",)"
              R"("genesis_hash":"ab","listen_addr":"10.0.0.1:1","node_id":"id","miner_address":"","height":3,)"
              R"("tip_hash":"cd","user_agent":"/ZAV Core:1.7.7/"})");
    EXPECT_EQ(decode_lan_beacon(text), beacon);
    EXPECT_EQ(decode_lan_beacon(text + "\n"), beacon);
    EXPECT_EQ(decode_lan_beacon(text + " \t\r\n"), beacon);
    EXPECT_EQ(decode_lan_beacon(R"({"extra":[1,{"x":2}],)" + text.substr(1)), beacon);

    const auto with = [&](std::string_view from, std::string_view to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    for (const std::string& bad : {
             std::string(), std::string("not json"), text + "x", text + "\n}",
             with(R"("miner_address":"",)", ""),                           // missing key
             with(R"("height":3)", R"("height":3,"height":4)"),            // repeated key
             with(R"("height":3)", R"("height":-1)"), with(R"("height":3)", R"("height":1.5)"),
             with(R"("protocol":2)", R"("protocol":4294967296)"), with(R"("node_id":"id")", R"("node_id":7)")}) {
        EXPECT_FALSE(decode_lan_beacon(bad)) << bad;
    }
}

TEST(LanBeacon, PortIsTheDefaultPortPlusOneSaturating) {
    Config config = testing::regtest_config(testing::fresh_dir("lan-port"));
    config.network.default_port = 18444;
    EXPECT_EQ(lan_discovery_port(config), 18445);
    config.network.default_port = 65535;
    EXPECT_EQ(lan_discovery_port(config), 65535);
}

TEST(LanBeacon, AcceptsOnlyAnotherNodeOfOurChain) {
    const Config config = lan_config(testing::fresh_dir("lan-accept"), 19445, "127.0.0.1:19444");
    const LanIdentity us{"00112233445566778899aabbccddeeff", genesis_hash_of(config)};
    const LanDiscoveryBeacon good = beacon_for(config);
    EXPECT_EQ(accept_beacon(config, us, good), "10.9.8.7:19500");

    struct Case {
        const char* what;
        void (*change)(LanDiscoveryBeacon&);
    };
    const Case dropped[] = {
        {"later marker", [](LanDiscoveryBeacon& b) { b.marker = "zav-lan-discovery-v2"; }},
        {"marker case", [](LanDiscoveryBeacon& b) { b.marker = "ZAV-lan-discovery-v1"; }},
        {"marker space", [](LanDiscoveryBeacon& b) { b.marker += " "; }},
        {"protocol 3", [](LanDiscoveryBeacon& b) { b.protocol = 3; }},
        {"network", [](LanDiscoveryBeacon& b) { b.network = "regtest"; }},
        {"magic", [](LanDiscoveryBeacon& b) { b.magic = "0xfabfb5db"; }},
        {"genesis in upper case", [](LanDiscoveryBeacon& b) { b.genesis_hash = to_ascii_upper(b.genesis_hash); }},
        {"blank node id", [](LanDiscoveryBeacon& b) { b.node_id = "   "; }},
        {"our node id", [](LanDiscoveryBeacon& b) { b.node_id = "00112233445566778899aabbccddeeff"; }},
        {"empty listen address", [](LanDiscoveryBeacon& b) { b.listen_addr = " tcp:// "; }},
        {"our bind address", [](LanDiscoveryBeacon& b) { b.listen_addr = "tcp://127.0.0.1:19444"; }},
        {"loopback on our port", [](LanDiscoveryBeacon& b) { b.listen_addr = "127.0.0.2:19444"; }},
    };
    for (const Case& c : dropped) {
        LanDiscoveryBeacon beacon = good;
        c.change(beacon);
        EXPECT_FALSE(accept_beacon(config, us, beacon)) << c.what;
    }

    // A node without an id of its own still learns from others.
    EXPECT_EQ(accept_beacon(config, LanIdentity{"", us.genesis_hash}, good), "10.9.8.7:19500");
}

class LanDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::fresh_dir("lan-loop");
        port_ = free_udp_port();
        config_ = lan_config(dir_, port_);
        auto lan = LanDiscovery::open(config_, book_, registry_, fixed_tip());
        ASSERT_TRUE(lan) << lan.error().display_chain();
        lan_.emplace(std::move(*lan));
        auto sender = UdpSocket::bind(loopback_v4());
        ASSERT_TRUE(sender);
        sender_ = std::move(*sender);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void send(std::string_view datagram) { ASSERT_TRUE(sender_.send_to(datagram, loopback_v4(port_))); }
    std::string file(const char* name) const {
        auto text = testing::read_file(dir_ / name);
        return text ? *text : "(absent)";
    }

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    Config config_;
    SharedPeerBook book_;
    SharedPeerRegistry registry_;
    std::optional<LanDiscovery> lan_;
    UdpSocket sender_;
};

TEST_F(LanDiscoveryTest, AcceptedBeaconFillsTheBookAndTheRegistry) {
    EXPECT_EQ(lan_->port(), port_);
    const std::string sender_addr = platform::format_socket_address(sender_.local_address().value());

    // Dropped datagrams change nothing: our own beacon, an upper-case genesis
    // hash, a datagram too long for the buffer, an unreadable one.
    LanDiscoveryBeacon own = beacon_for(config_);
    own.node_id = lan_->identity().node_id;
    LanDiscoveryBeacon upper = beacon_for(config_);
    upper.genesis_hash = to_ascii_upper(upper.genesis_hash);
    std::string oversized = encode_lan_beacon(beacon_for(config_));
    oversized.insert(oversized.size() - 1, ",\"pad\":\"" + std::string(9000, 'x') + "\"");
    for (const std::string& datagram : {encode_lan_beacon(own), encode_lan_beacon(upper), oversized,
                                        std::string("{\"marker\":")}) {
        // Loopback delivers at once, so the next step receives it.
        send(datagram);
        ASSERT_TRUE(lan_->step());
    }
    EXPECT_TRUE(book_.peers.empty());
    EXPECT_TRUE(registry_.records().empty());

    LanDiscoveryBeacon beacon = beacon_for(config_);
    std::string text = encode_lan_beacon(beacon);
    text.insert(text.size() - 1, ",\"future\":true");
    send(text);
    ASSERT_TRUE(lan_->step());

    // In memory: the node's peer-file thread writes the files.
    EXPECT_EQ(book_.peers, PeerAddrSet{"10.9.8.7:19500"});
    EXPECT_EQ(file("peers.json"), "(absent)");
    const auto registry = registry_.records();
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0].node_id, beacon.node_id);
    EXPECT_EQ(registry[0].observed_addr, sender_addr);
    EXPECT_EQ(registry[0].listen_addr, "10.9.8.7:19500");
    EXPECT_EQ(registry[0].role, "auto-lan");
    EXPECT_EQ(registry[0].height, 12u);
    EXPECT_EQ(registry[0].tip_hash, beacon.tip_hash);
    EXPECT_EQ(registry[0].miner_address, "rzav1miner");
    EXPECT_EQ(registry[0].user_agent, "/ZAV Core:1.7.7/");
    EXPECT_EQ(registry[0].source_group, "");  // no session: the group of no IP
}

TEST(LanDiscoveryOpen, APortHeldWithoutSharingEndsTheThread) {
    const auto dir = testing::fresh_dir("lan-bind");
    auto holder = UdpSocket::bind(*platform::parse_socket_address_literal("0.0.0.0:0"));
    ASSERT_TRUE(holder);
    const std::uint16_t port = holder->local_address().value().port;
    SharedPeerBook book;
    SharedPeerRegistry registry;
    const Error stopped = lan_discovery_loop(lan_config(dir, port), book, registry, fixed_tip());
    EXPECT_EQ(stopped.display_chain(),
              "failed to bind LAN discovery UDP port " + std::to_string(port) + ": Address already in use (os error 98)");
    std::filesystem::remove_all(dir);
}

// Broadcast stays inside a network namespace of the test's own, where
// 10.77.0.1 sits on its loopback with the limited-broadcast route.
constexpr const char* kBroadcastSetup =
    "ip link set lo up && ip addr add 10.77.0.1/32 dev lo && "
    "ip route add 255.255.255.255/32 dev lo src 10.77.0.1";

TEST(LanBroadcast, NodesSharingThePortLearnEachOther) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace_if_setup_works(kBroadcastSetup);
        return;
    }
    // The namespace is ours alone, so fixed ports cannot collide.
    constexpr std::uint16_t kUdpPort = 19445;
    const auto root = testing::fresh_dir("lan-broadcast");
    const Config a = lan_config(root / "a", kUdpPort, "10.77.0.1:19600");
    const Config b = lan_config(root / "b", kUdpPort, "10.77.0.1:19601");

    // A plain listener sharing the port hears every beacon, sent from the
    // namespace's address.
    auto listener = UdpSocket::bind(*platform::parse_socket_address_literal("0.0.0.0:19445"), PortSharing::shared);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->set_read_timeout(std::chrono::milliseconds(3000)));

    SharedPeerBook book_a;
    SharedPeerBook book_b;
    SharedPeerRegistry registry_a;
    SharedPeerRegistry registry_b;
    auto lan_a = LanDiscovery::open(a, book_a, registry_a, [] { return std::optional<TipSummary>(TipSummary{4, std::string(64, 'c'), "1"}); });
    auto lan_b = LanDiscovery::open(b, book_b, registry_b, fixed_tip());
    ASSERT_TRUE(lan_a && lan_b) << (lan_a ? lan_b.error() : lan_a.error()).display_chain();

    const std::uint64_t end = platform::monotonic_ms() + 8000;
    while ((book_a.peers.empty() || book_b.peers.empty()) && platform::monotonic_ms() < end) {
        ASSERT_TRUE(lan_a->step());
        ASSERT_TRUE(lan_b->step());
    }
    EXPECT_EQ(book_a.peers, PeerAddrSet{"10.77.0.1:19601"});
    EXPECT_EQ(book_b.peers, PeerAddrSet{"10.77.0.1:19600"});

    char buffer[kLanReceiveBufferBytes];
    const auto heard = listener->recv_from(buffer, sizeof buffer);
    ASSERT_TRUE(heard) << heard.error().display_chain();
    EXPECT_EQ(platform::format_ip(heard->second.ip), "10.77.0.1");
    const auto beacon = decode_lan_beacon(std::string_view(buffer, heard->first));
    ASSERT_TRUE(beacon);
    const LanDiscoveryBeacon expected{std::string(kLanBeaconMarker), 2, "regtest-lan", a.network.magic,
                                      genesis_hash_of(a), "10.77.0.1:19600", lan_a->identity().node_id,
                                      "", 4, std::string(64, 'c'), "/ZAV Core:1.7.7/"};
    EXPECT_EQ(*beacon, expected);
    EXPECT_EQ(registry_b.records().at(0).observed_addr,
              "10.77.0.1:" + std::to_string(kUdpPort));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vove
