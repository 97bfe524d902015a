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

}  // namespace
}  // namespace vove
