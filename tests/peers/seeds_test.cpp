#include <gtest/gtest.h>

#include "config/config.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "peers/seeds.h"
#include "support/regtest.h"

#include <filesystem>
#include <fstream>

namespace vove {
namespace {

Config config_for(std::string network, std::vector<std::string> bootnodes = {}) {
    Config config;
    config.network.name = std::move(network);
    config.p2p.bootnodes = std::move(bootnodes);
    return config;
}

std::string seed(std::size_t i, int port) {
    return std::string(kBuiltinSeedHosts[i]) + ":" + std::to_string(port);
}

TEST(PeerAddress, NormalizeTrimsAndDropsStackedSchemes) {
    EXPECT_EQ(normalize_peer_addr("  tcp://tcp://10.1.2.3:17444  "), "10.1.2.3:17444");
    EXPECT_EQ(normalize_peer_addr(" tcp:// h:1"), " h:1");  // the blank after the scheme stays
    EXPECT_EQ(normalize_peer_addr("TCP://h:1"), "TCP://h:1");
    EXPECT_EQ(normalize_peer_addr("tcp://"), "");
}

TEST(ConfiguredSeeds, BuiltinSeedsPerNetwork) {
    EXPECT_EQ(configured_seed_peers(config_for("mainnet")),
              (std::vector<std::string>{seed(0, 17444), seed(1, 17444), seed(2, 17444)}));
    EXPECT_EQ(configured_seed_peers(config_for("testnet")),
              (std::vector<std::string>{seed(0, 18444), seed(1, 18444)}));
    EXPECT_TRUE(configured_seed_peers(config_for("regtest")).empty());
    EXPECT_TRUE(configured_seed_peers(config_for("Mainnet")).empty());
    for (const auto host : kBuiltinSeedHosts) EXPECT_TRUE(host.ends_with(kOfficialSeedDomain));
}

TEST(ConfiguredSeeds, BootnodesFirstKeepingDuplicatesAndDroppingBlanks) {
    EXPECT_EQ(configured_seed_peers(config_for(
                  "regtest", {"10.0.0.1:1", " ", "tcp://10.0.0.1:1", "10.0.0.1:1", "tcp://"})),
              (std::vector<std::string>{"10.0.0.1:1", "10.0.0.1:1", "10.0.0.1:1"}));
    // A bootnode equal to a built-in seed keeps the bootnode's place only.
    EXPECT_EQ(configured_seed_peers(config_for("testnet", {"tcp://" + seed(1, 18444), "x:1"})),
              (std::vector<std::string>{seed(1, 18444), "x:1", seed(0, 18444)}));
}

TEST(CandidateLists, OfficialSeedOrderThenBootnodes) {
    const auto dir = vove::testing::fresh_dir("seeds-order");
    Config mainnet = config_for("mainnet");
    mainnet.node.data_dir = dir.string();
    EXPECT_EQ(default_seed_peers(mainnet), (std::vector<std::string>{seed(1, 17444), seed(2, 17444), seed(0, 17444)}));
    EXPECT_EQ(select_relay_targets(mainnet, 2).value(), (std::vector<std::string>{seed(1, 17444), seed(2, 17444)}));
    EXPECT_EQ(default_seed_peers(config_for("testnet", {"tcp://" + seed(0, 18444), "x:1"})),
              (std::vector<std::string>{seed(1, 18444), seed(0, 18444), "x:1"}));
    Config regtest = config_for("regtest", {"10.0.0.1:1", "tcp://10.0.0.1:1", "127.0.0.1:19444"});
    regtest.p2p.bind = "127.0.0.1:19444";
    EXPECT_EQ(default_seed_peers(regtest), std::vector<std::string>{"10.0.0.1:1"});

    // Count 0 still reads the book, and an unreadable one is the error.
    std::filesystem::create_directories(dir / "peers.json");
    EXPECT_TRUE(select_relay_targets(mainnet, 5).error().message().ends_with("is not a regular file (a directory)"));
    EXPECT_FALSE(select_relay_targets(mainnet, 0));
    std::filesystem::remove_all(dir);
}

TEST(CandidateLists, RecentDialableRegistryPeersThenTheBook) {
    const auto dir = vove::testing::fresh_dir("seeds-relay");
    Config config = vove::testing::regtest_config(dir);
    config.p2p.bind = "127.0.0.1:19444";
    config.p2p.bootnodes = {"tcp://127.0.0.1:1001", "127.0.0.1:1001", "127.0.0.1:1002"};
    PeerAddrSet book{"127.0.0.1:1003"};
    ASSERT_TRUE(update_peer_book(config, [&](PeerAddrSet& stored) { stored = book; }));
    const std::uint64_t now = 1'000'000;
    auto record = [&](std::string id, std::string listen, std::string observed, std::uint64_t seen) {
        return P2PObservedPeer{std::move(id), std::move(observed), std::move(listen), 1, "", "", "node", "", seen};
    };
    ASSERT_TRUE(save_peer_registry(dir, {record("a", "127.0.0.1:1004", "", now),
                                         record("b", "10.0.0.9:1", "8.8.8.8:2", now - 3600),
                                         record("c", "8.8.4.4:3", "", now - 3601),
                                         record("d", "9.9.9.9:4", "1.1.1.1:5", now + 50)}));
    // "d" claims a time after now: made up, so not a recent peer.
    EXPECT_EQ(bootstrap_peer_candidates(config, now).value(),
              (std::vector<std::string>{"127.0.0.1:1001", "127.0.0.1:1002", "8.8.8.8:2", "127.0.0.1:1003"}));
    // Real time: the registry records are old, so only bootnodes and book.
    EXPECT_EQ(select_relay_targets(config, 16).value(),
              (std::vector<std::string>{"127.0.0.1:1001", "127.0.0.1:1002", "127.0.0.1:1003"}));
    EXPECT_EQ(relay_target_count(config), 16u);
    config.p2p.max_outbound_peers = 100;
    EXPECT_EQ(relay_target_count(config), 48u);
    std::filesystem::remove_all(dir);
}

// The addresses one network announces with many identities used to fill
// the front of the list: now each group's newest record comes first, in
// the same order, then the rest.
TEST(CandidateLists, EachNetworksNewestRegistryPeerBeforeTheRest) {
    const auto dir = vove::testing::fresh_dir("seeds-groups");
    Config config = vove::testing::regtest_config(dir);
    config.p2p.bind = "127.0.0.1:19444";
    config.p2p.bootnodes.clear();
    const std::uint64_t now = 1'000'000;
    auto record = [&](std::string id, std::string listen, std::uint64_t seen, std::string group) {
        return P2PObservedPeer{std::move(id), "", std::move(listen), 1, "", "", "node", "", seen, true, std::move(group)};
    };
    std::vector<P2PObservedPeer> registry{record("honest", "9.9.9.9:1", now - 100, "127.1.0.0/16"),
                                          record("lan", "9.9.9.8:1", now - 200, "")};
    for (int i = 0; i < 5; ++i)
        registry.push_back(record("crowd" + std::to_string(i), "8.8." + std::to_string(i) + ".1:1", now - i, "127.4.0.0/16"));
    ASSERT_TRUE(save_peer_registry(dir, registry));
    EXPECT_EQ(bootstrap_peer_candidates(config, now).value(),
              (std::vector<std::string>{"8.8.0.1:1", "9.9.9.9:1", "9.9.9.8:1", "8.8.1.1:1", "8.8.2.1:1", "8.8.3.1:1",
                                        "8.8.4.1:1"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
