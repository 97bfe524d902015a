#include <gtest/gtest.h>

#include <filesystem>

#include "ledger/chain_open.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "p2p/framing.h"
#include "support/fake_peer.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/block_relay.h"
#include "sync/relay.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::closed_loopback_port;
using vove::testing::FakeListener;

// Everything one accepted connection carried, as message tags.
std::vector<std::string> tags_received(FakeListener& sink) {
    auto connection = sink.accept(2s);
    if (!connection.connected()) return {"<no connection>"};
    LineReader reader(std::move(connection.stream()));
    std::vector<std::string> tags;
    for (;;) {
        auto message = read_wire_message(reader, 1 << 24);
        if (!message) break;
        tags.emplace_back(wire_message_tag(*message));
    }
    return tags;
}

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
    FakeListener source;
    FakeListener sink;
    const std::string closed = "127.0.0.1:" + std::to_string(closed_loopback_port());
    config_.p2p.bootnodes = {source.address(), closed, sink.address()};
    const Transaction& tx = blocks_[1].transactions[0];
    EXPECT_EQ(relay_tx(config_, tx, "tcp://" + source.address()).value(), 1u);
    EXPECT_EQ(tags_received(sink), (std::vector<std::string>{"version", "tx"}));
    EXPECT_FALSE(source.accept(100ms).connected());

    // The command-side relay of the same transaction reaches both.
    EXPECT_EQ(relay_tx_to_peers(config_, tx).value(), 2u);
    EXPECT_EQ(tags_received(source), (std::vector<std::string>{"version", "tx"}));
    EXPECT_EQ(tags_received(sink), (std::vector<std::string>{"version", "tx"}));

    config_.p2p.enabled = false;
    EXPECT_EQ(relay_tx(config_, tx, "").value(), 0u);
    EXPECT_EQ(relay_tx_to_peers(config_, tx).value(), 0u);
}

TEST_F(RelayTargets, MinedBlockAndNodeTipSequences) {
    FakeListener sink;
    config_.p2p.bootnodes = {sink.address()};
    EXPECT_EQ(relay_mined_block(config_, blocks_.back()).value(), 1u);
    EXPECT_EQ(tags_received(sink), (std::vector<std::string>{"version", "block", "inv", "headers", "chain"}));

    EXPECT_EQ(relay_block(config_, "").value(), 1u);
    auto connection = sink.accept(2s);
    LineReader reader(std::move(connection.stream()));
    EXPECT_EQ(wire_message_tag(read_wire_message(reader, 1 << 24).value()), "version");
    EXPECT_EQ(wire_message_tag(read_wire_message(reader, 1 << 24).value()), "inv");
    EXPECT_EQ(read_wire_message(reader, 1 << 24).value().index(), WireMessage(msg::Headers{}).index());
    const auto chain = std::get<msg::Chain>(read_wire_message(reader, 1 << 24).value());
    EXPECT_EQ(chain.start_height, 0u);
    EXPECT_EQ(chain.blocks, blocks_);

    // The source itself is never a target.
    EXPECT_EQ(relay_block(config_, sink.address()).value(), 0u);
}

TEST_F(RelayTargets, UnreadableBookEndsTheRelay) {
    std::filesystem::create_directories(dir_ / "peers.json");
    EXPECT_FALSE(relay_tx_to_peers(config_, blocks_[1].transactions[0]));
    EXPECT_FALSE(relay_mined_block(config_, blocks_.back()));
}

}  // namespace
}  // namespace vove
