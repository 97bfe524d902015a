#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "peers/peer_address.h"
#include "support/netns.h"
#include "support/regtest.h"

namespace vove {
namespace {

using vove::testing::inside_test_namespace;
using vove::testing::rerun_in_namespace;

platform::IpAddress ip(const char* text) { return *platform::parse_ip_literal(text); }

Config config_for(const std::string& network, const std::string& bind) {
    Config config = vove::testing::regtest_config("/nonexistent");
    config.network.name = network;
    config.p2p.bind = bind;
    config.p2p.advertise_addr.clear();
    config.p2p.bootnodes.clear();
    return config;
}

TEST(PeerAddress, NormalizeTrimsAndDropsEveryLeadingScheme) {
    EXPECT_EQ(normalize_peer_addr("  tcp://tcp://10.1.2.3:17444  "), "10.1.2.3:17444");
    EXPECT_EQ(normalize_peer_addr(" tcp:// h:1"), " h:1");
    EXPECT_EQ(normalize_peer_addr("TCP://h:1"), "TCP://h:1");
}

TEST(PeerAddress, PublicIpRanges) {
    for (const char* text : {"100.63.255.255", "100.128.0.0", "172.15.0.1", "172.32.0.1", "192.0.3.1",
                             "223.255.255.255", "192.0.0.1", "198.18.0.1", "fec0::1", "ff02::1",
                             "::ffff:10.0.0.1", "2001:db8::1", "8.8.8.8"})
        EXPECT_TRUE(is_public_ip(ip(text))) << text;
    for (const char* text : {"0.1.2.3", "10.0.0.1", "100.64.0.0", "100.127.255.255", "127.0.0.1",
                             "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.0.2.1", "192.168.1.1",
                             "198.51.100.1", "203.0.113.7", "224.0.0.0", "255.255.255.255", "::", "::1",
                             "fd00::1", "fe80::1", "febf::1"})
        EXPECT_FALSE(is_public_ip(ip(text))) << text;
}

TEST(PeerAddress, GroupsAreTheIpv4SixteenAndTheIpv6ThirtyTwo) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.4.0.1:5", "127.4.0.0/16"},       {"127.4.255.9:1", "127.4.0.0/16"},
        {"[::ffff:127.4.9.9]:1", "127.4.0.0/16"}, {"[2001:db8:1::5]:1", "2001:db8::/32"},
        {"[::1]:1", "::/32"},                    {"host.example:1", ""},
        {"127.4.0.1", ""},
    };
    for (const auto& [addr, group] : cases) EXPECT_EQ(address_group_text_of(addr), group) << addr;
    EXPECT_NE(address_group(ip("127.1.0.1")), address_group(ip("127.2.0.1")));
    EXPECT_EQ(address_group(ip("::ffff:10.1.2.3")), address_group(ip("10.1.9.9")));
}

TEST(PeerAddress, AnInboundPeerIsDialledBackOnItsAnnouncedPortNeverItsSourcePort) {
    struct Case {
        const char* remote;
        const char* announced;
        const char* dial;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"127.0.0.1:51234", "127.0.0.1:18444", "127.0.0.1:18444"},
             {"127.0.0.1:51234", " tcp://127.0.0.1:18444 ", "127.0.0.1:18444"},
             {"127.0.0.1:51234", "0.0.0.0:18444", "127.0.0.1:18444"},
             {"[::1]:51234", "[::]:18444", "[::1]:18444"},
             {"[2001:db8::5]:51234", "2001:db8::5:17444", "[2001:db8::5]:17444"},
             {"127.0.0.1:51234", "10.0.0.5:17444", "10.0.0.5:17444"},   // elsewhere: as announced
             {"127.0.0.1:51234", "seed.example:17444", "seed.example:17444"},
             {"127.0.0.1:51234", "", ""},                               // no listener: nothing
             {"127.0.0.1:51234", "   ", ""},
             {"127.0.0.1:51234", "127.0.0.1", ""},
             {"127.0.0.1:51234", "127.0.0.1:0", ""},
             {"127.0.0.1:51234", "127.0.0.1:99999", ""},
         })
        EXPECT_EQ(inbound_peer_dial_addr(c.remote, c.announced), c.dial) << c.remote << " / " << c.announced;
}

TEST(PeerAddress, AdvertisedAddressFromSettingsAlone) {
    // No discovery involved: an explicit address, or a specific bind IP.
    Config testnet = config_for("testnet", "10.0.0.7:18444");
    EXPECT_EQ(advertised_listen_addr(testnet), "");
    EXPECT_EQ(advertised_listen_addr(config_for("regtest", "10.0.0.7:18444")), "10.0.0.7:18444");
    EXPECT_EQ(advertised_listen_addr(config_for("mainnet", "203.0.113.7:17444")), "");
    EXPECT_EQ(advertised_listen_addr(config_for("regtest", "203.0.113.7:17444")), "203.0.113.7:17444");
    EXPECT_EQ(advertised_listen_addr(config_for("mainnet", "8.8.4.4:17444")), "8.8.4.4:17444");
    EXPECT_EQ(advertised_listen_addr(config_for("regtest", "127.0.0.1:17444")), "");
    EXPECT_EQ(advertised_listen_addr(config_for("regtest", "[::1]:17444")), "");
    // The bind is parsed as written: a scheme prefix makes it unusable here...
    Config prefixed = config_for("regtest", "tcp://10.0.0.7:18444");
    EXPECT_EQ(advertised_listen_addr(prefixed), "");
    // ...while the self test still knows it.
    EXPECT_TRUE(is_self_addr(prefixed, "10.0.0.7:18444"));
    // An explicit address is trusted as it is, private or not.
    Config mainnet = config_for("mainnet", "0.0.0.0:17444");
    mainnet.p2p.advertise_addr = "tcp://10.0.0.5:17444";
    EXPECT_EQ(advertised_listen_addr(mainnet), "10.0.0.5:17444");
    EXPECT_TRUE(is_self_addr(mainnet, " 10.0.0.5:17444"));
}

// A node whose listener could not be opened announces only an address the
// operator gave; what its bind would advertise is still its own.
TEST(PeerAddress, ANodeWithoutItsListenerAnnouncesOnlyAGivenAddress) {
    Config config = config_for("regtest", "10.0.0.7:18444");
    EXPECT_EQ(announced_listen_addr(config), "10.0.0.7:18444");
    config.p2p.listener_closed = true;
    EXPECT_EQ(announced_listen_addr(config), "");
    EXPECT_EQ(advertised_listen_addr(config), "10.0.0.7:18444");
    EXPECT_TRUE(is_self_addr(config, "10.0.0.7:18444"));
    config.p2p.advertise_addr = " tcp://";
    EXPECT_EQ(announced_listen_addr(config), "");
    config.p2p.advertise_addr = "tcp://10.0.0.5:18444";
    EXPECT_EQ(announced_listen_addr(config), "10.0.0.5:18444");
}

TEST(PeerAddress, SelfAddressesWithoutARoute) {
    if (!inside_test_namespace()) return rerun_in_namespace("ip link set lo up");
    // Only loopback exists: discovery finds nothing, on any path.
    EXPECT_EQ(discover_local_ip({"127.0.0.1:1", "[::1]:1", "nowhere.invalid:1"}), std::nullopt);
    const Config config = config_for("regtest", "0.0.0.0:19444");
    EXPECT_EQ(advertised_listen_addr(config), "");
    const SelfAddrContext context(config);
    for (const char* self : {"", "   ", "tcp://", "0.0.0.0:19444", "[::]:19444", "127.9.9.9:19444",
                             "127.0.0.1:19444", "[::1]:19444", " tcp://127.0.0.1:19444"}) {
        EXPECT_TRUE(is_self_addr(config, self)) << self;
        EXPECT_TRUE(context.is_self(self)) << self;
    }
    for (const char* other : {"127.0.0.1:19445", "localhost:19444", "9.9.9.1:19444", "[::2]:19444"}) {
        EXPECT_FALSE(is_self_addr(config, other)) << other;
        EXPECT_FALSE(context.is_self(other)) << other;
    }
}

TEST(PeerAddress, OutwardIpDecidesAdvertisingAndSelf) {
    const auto hosts = std::filesystem::temp_directory_path() / ("vove-hosts-pa-" + std::to_string(::getpid()));
    if (!inside_test_namespace()) {
        std::ofstream(hosts) << "10.0.0.1 private.test\n10.0.0.1 mixed.test\n9.9.9.9 mixed.test\n";
        rerun_in_namespace(
            "ip link set lo up && ip addr add 9.9.9.1/32 dev lo && ip route add default dev lo src 9.9.9.1 && "
            "ip addr add 192.168.1.20/32 dev lo && ip route add 10.1.0.0/16 dev lo src 192.168.1.20 && "
            "mount --bind " + hosts.string() + " /etc/hosts");
        std::filesystem::remove(hosts);
        return;
    }
    // The fallback target routes through the default route; a bootnode
    // through its own.
    EXPECT_EQ(discover_local_ip({}), ip("9.9.9.1"));
    EXPECT_EQ(discover_local_ip({"127.0.0.1:5", "tcp://10.1.2.3:17444"}), ip("192.168.1.20"));
    EXPECT_EQ(local_ip_toward(*platform::parse_socket_address_literal("[2001:db8::1]:80")), std::nullopt);

    Config mainnet = config_for("mainnet", "0.0.0.0:17444");
    EXPECT_EQ(advertised_listen_addr(mainnet), "9.9.9.1:17444");
    EXPECT_TRUE(is_self_addr(mainnet, "9.9.9.1:17444"));
    EXPECT_FALSE(is_self_addr(mainnet, "9.9.9.2:17444"));
    EXPECT_FALSE(is_self_addr(mainnet, "9.9.9.1:17445"));

    // A private outward IP is advertised only off the public networks.
    mainnet.p2p.bootnodes = {"10.1.2.3:17444"};
    EXPECT_EQ(advertised_listen_addr(mainnet), "");
    Config regtest = mainnet;
    regtest.network.name = "regtest";
    EXPECT_EQ(advertised_listen_addr(regtest), "192.168.1.20:17444");
    EXPECT_TRUE(SelfAddrContext(regtest).is_self("192.168.1.20:17444"));

    EXPECT_FALSE(addr_is_dialable(""));
    EXPECT_FALSE(addr_is_dialable("127.0.0.1:1"));
    EXPECT_FALSE(addr_is_dialable("private.test:1"));
    EXPECT_TRUE(addr_is_dialable("mixed.test:1"));
    EXPECT_TRUE(addr_is_dialable("tcp://9.9.9.9:1"));
}

}  // namespace
}  // namespace vove
