#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "p2p/framing.h"
#include "support/fake_peer.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/block_relay.h"
#include "sync/relay.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::closed_loopback_port;
using vove::testing::FakePeer;

class RelayTargets : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vove::testing::fresh_dir("relay-targets");
        config_ = vove::testing::regtest_config(dir_);
        config_.p2p.enabled = true;
        config_.p2p.bind = "127.0.0.1:1";
        auto chain = SyntheticChain::start(config_).value();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.add_block());
        blocks_ = chain.state().blocks;
        ASSERT_TRUE(save_chain_state(config_, chain.state()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    Config config_;
    std::vector<Block> blocks_;
};

TEST_F(RelayTargets, TransactionSkipsTheSourceAndClosedPorts) {
    FakePeer source(vove::testing::relay_receiver());
    FakePeer sink(vove::testing::relay_receiver());
    const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
    config_.p2p.bootnodes = {source.address(), closed, sink.address()};
    const Transaction& tx = blocks_[1].transactions[0];
    EXPECT_EQ(relay_tx(config_, tx, "tcp://" + source.address()).value(), 1u);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"version", "tx"}));
    EXPECT_EQ(source.connections(), 0u);

    // The command-side relay of the same transaction reaches both.
    EXPECT_EQ(relay_tx_to_peers(config_, tx).value(), 2u);
    EXPECT_EQ(source.tags(), (std::vector<std::string>{"version", "tx"}));
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"version", "tx", "version", "tx"}));

    config_.p2p.enabled = false;
    EXPECT_EQ(relay_tx(config_, tx, "").value(), 0u);
    EXPECT_EQ(relay_tx_to_peers(config_, tx).value(), 0u);
}

TEST_F(RelayTargets, MinedBlockAndNodeTipSequences) {
    FakePeer sink(vove::testing::relay_receiver());
    config_.p2p.bootnodes = {sink.address()};
    EXPECT_EQ(relay_mined_block(config_, blocks_.back()).value(), 1u);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"version", "block", "inv", "headers", "chain"}));

    EXPECT_EQ(relay_block(config_, "").value(), 1u);
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(sink.tags(), (std::vector<std::string>{"version", "block", "inv", "headers", "chain", "version", "inv",
                                                     "headers", "chain"}));
    const auto& chain = std::get<msg::Chain>(messages.back());
    EXPECT_EQ(chain.start_height, 0u);
    EXPECT_EQ(chain.blocks, blocks_);

    // The source itself is never a target.
    EXPECT_EQ(relay_block(config_, sink.address()).value(), 0u);
    EXPECT_EQ(sink.connections(), 2u);
}

TEST_F(RelayTargets, UnreadableBookEndsTheRelay) {
    std::filesystem::create_directories(dir_ / "peers.json");
    EXPECT_FALSE(relay_tx_to_peers(config_, blocks_[1].transactions[0]));
    EXPECT_FALSE(relay_mined_block(config_, blocks_.back()));
}

}  // namespace
}  // namespace vove
