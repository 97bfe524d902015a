#include <gtest/gtest.h>

#include "config/config.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"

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

}  // namespace
}  // namespace vove
