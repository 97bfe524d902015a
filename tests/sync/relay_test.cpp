#include <gtest/gtest.h>

#include "sync/relay.h"

namespace vove {
namespace {

TEST(Relay, OfflineCallsDoNothing) {
    Config config;
    config.p2p.enabled = false;
    EXPECT_EQ(relay_tx_to_peers(config, Transaction{}).value(), 0u);
    EXPECT_EQ(rebroadcast_tx_by_id(config, Hash32{}).value(), 0u);
}

}  // namespace
}  // namespace vove
