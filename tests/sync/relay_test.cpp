#include <gtest/gtest.h>

#include "sync/relay.h"

namespace vove {
namespace {

TEST(Relay, OfflineCallsDoNothingAndOnlineCatchUpSaysSo) {
    Config config;
    config.p2p.enabled = false;
    EXPECT_EQ(catch_up_before_command(config, 8000, false).value(), SyncReport{});
    EXPECT_EQ(relay_tx_to_peers(config, Transaction{}).value(), 0u);
    EXPECT_EQ(rebroadcast_tx_by_id(config, Hash32{}).value(), 0u);
    config.p2p.enabled = true;
    EXPECT_FALSE(catch_up_before_command(config, 8000, false));
}

TEST(Relay, ReportsMerge) {
    SyncReport a{1, 2, 50, 0, 3, 4, 10, Hash32{}};
    SyncReport b{~std::uint64_t{0}, 1, 40, 1, 1, 1, 12, Hash32{1}};
    a.merge(b);
    EXPECT_EQ(a.peers_contacted, ~std::uint64_t{0});
    EXPECT_EQ(a.peer_errors, 3u);
    EXPECT_EQ(a.best_peer_height, 50u);
    EXPECT_EQ(a.blocks_connected, 4u);
    EXPECT_EQ(a.height, 12u);
    EXPECT_EQ(a.tip_hash, Hash32{1});
}

}  // namespace
}  // namespace vove
