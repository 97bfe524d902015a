// Sync passes against fake peers on loopback: what they fetch, count and ask
// for, and how the budget bounds them.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "peers/peer_book.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/sync_pass.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakePeer;
using vove::testing::peer_version;

class SyncPass : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vove::testing::fresh_dir("sync-pass");
        config_ = vove::testing::regtest_config(dir_);
        config_.p2p.enabled = true;
        chain_ = SyntheticChain::start(config_).value();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The synthetic chain up to `peer_height`; ours holds its first blocks up
    // to `local_height`.
    void chains(std::uint32_t local_height, std::uint32_t peer_height) {
        SyntheticChain local = SyntheticChain::start(config_).value();
        while (chain_.next_height() <= peer_height) {
            const Block block = chain_.add_block().value();
            if (chain_.next_height() - 1 <= local_height) {
                ASSERT_TRUE(local.push(block));
            }
        }
        ASSERT_TRUE(save_chain_state(config_, local.state()));
    }
    std::vector<Block> peer_blocks() const { return chain_.state().blocks; }
    std::string chain_bytes() { return testing::read_file(storage_paths(config_).chain).value(); }
    std::string hash_at(std::uint32_t h) const { return hash_to_hex(hash_block_header(chain_.state().blocks[h].header)); }

    std::filesystem::path dir_;
    Config config_;
    SyntheticChain chain_ = SyntheticChain::start(vove::testing::regtest_config("/nonexistent")).value();
};

TEST_F(SyncPass, QuickPassFetchesWhatFollowsOurTip) {
    chains(30, 45);
    FakePeer peer({.version = peer_version(config_, peer_blocks()), .blocks = peer_blocks()});
    config_.p2p.bootnodes = {peer.address()};
    const SyncReport report = run_quick_sync(config_, 1, 5000).value();
    EXPECT_EQ(report, (SyncReport{1, 0, 45, 1, 15, 0, 45, hash_at(45)}));
    EXPECT_EQ(open_chain_state(config_, feature_hooks()).value().state.blocks.size(), 46u);
    const auto sent = peer.messages();
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(sent[4], WireMessage(msg::GetHeaders{31}));
    EXPECT_EQ(sent[5], WireMessage(msg::GetChain{31}));
}

TEST_F(SyncPass, OfflineReturnsTheStampedTip) {
    chains(3, 3);
    config_.p2p.enabled = false;
    EXPECT_EQ(run_quick_sync(config_, 2, 4000).value(), (SyncReport{.height = 3, .tip_hash = hash_at(3)}));
    EXPECT_EQ(run_full_sync(config_, 9, 4000).value(), (SyncReport{.height = 3, .tip_hash = hash_at(3)}));
}

// Bad peers: each ends its own session as one error (or quietly), and
// chain.json stays as it was.
TEST_F(SyncPass, BadPeersCountOnceAndChangeNothing) {
    chains(5, 40);
    config_.p2p.max_blocks_per_message = 20;
    const auto& blocks = chain_.state().blocks;
    const std::string over_long =
        encode_wire_message(msg::Chain{6, std::vector<Block>(blocks.begin() + 6, blocks.begin() + 27)});
    const std::string before = chain_bytes();
    {
        FakePeer peer({.mode = FakePeer::Mode::silent, .lines = {over_long}});
        config_.p2p.bootnodes = {peer.address()};
        const SyncReport report = run_quick_sync(config_, 1, 4000).value();
        EXPECT_EQ(report.peer_errors, 1u);
        EXPECT_EQ(report.peers_contacted, 1u);
        // The opening burst, then nothing once the Chain was refused.
        EXPECT_TRUE(peer.wait_for([](const auto& lines) { return lines.size() >= 6; }));
        EXPECT_EQ(peer.tags(), (std::vector<std::string>{"version", "get_addr", "get_peer_list", "get_mempool",
                                                         "get_headers", "get_chain"}));
    }
    {
        msg::Version old = peer_version(config_, blocks);
        old.protocol = 1;
        FakePeer peer({.version = old, .mode = FakePeer::Mode::silent});
        config_.p2p.bootnodes = {peer.address()};
        const SyncReport report = run_quick_sync(config_, 1, 4000).value();
        EXPECT_EQ(report.peer_errors, 1u);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "peer-registry.json"));
    }
    {
        FakePeer peer({.mode = FakePeer::Mode::close_mid_line});
        config_.p2p.bootnodes = {peer.address()};
        EXPECT_EQ(run_quick_sync(config_, 1, 4000).value().peer_errors, 0u);
    }
    EXPECT_EQ(chain_bytes(), before);
}

// A peer trickling bytes without ever ending a line cannot hold the pass
// past its budget.
TEST_F(SyncPass, TricklingPeerIsCutAtTheBudget) {
    chains(2, 2);
    FakePeer peer({.mode = FakePeer::Mode::trickle, .trickle_every = 400ms});
    config_.p2p.bootnodes = {peer.address()};
    const std::uint64_t start = platform::monotonic_ms();
    ASSERT_TRUE(run_quick_sync(config_, 1, 3000));
    EXPECT_LT(platform::monotonic_ms() - start, 3500u);
}

// Each idle read sends one request further back over the heights as they
// stand; a target that announced a higher chain and left makes the next
// one walk back.
TEST_F(SyncPass, SilentPeerGetsOneRequestPerIdleRead) {
    chains(40, 40);
    msg::Version ahead = peer_version(config_, chain_.state().blocks);
    ahead.height = 60;
    // It takes the opening burst and the fork search (7 pairs), then leaves.
    FakePeer leaving({.version = ahead, .mode = FakePeer::Mode::script, .script = [](auto& connection, FakePeer& self) {
                          for (int i = 0; i < 20 && self.read_line(connection, 3s); ++i) {
                          }
                      }});
    FakePeer silent({.mode = FakePeer::Mode::silent});
    config_.p2p.bootnodes = {leaving.address(), silent.address()};
    const SyncReport report = run_quick_sync(config_, 1, 5999).value();
    EXPECT_EQ(report.peer_errors, 0u);
    EXPECT_EQ(report.peers_contacted, 2u);
    EXPECT_EQ(report.best_peer_height, 60u);
    std::vector<std::uint32_t> asked;
    for (const WireMessage& m : silent.messages())
        if (const auto* get = std::get_if<msg::GetChain>(&m)) asked.push_back(get->from_height);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{41, 38, 36, 32, 24, 8, 0}));
}

TEST_F(SyncPass, FullPassTakesTheWholeChainFromAProbedPeer) {
    chains(10, 30);
    const auto blocks = peer_blocks();
    msg::Version behind = peer_version(config_, std::span(blocks).first(6));
    FakePeer low({.version = behind, .blocks = std::vector<Block>(blocks.begin(), blocks.begin() + 6)});
    FakePeer peer({.version = peer_version(config_, blocks), .blocks = blocks, .max_blocks = 8});
    config_.p2p.max_blocks_per_message = 8;
    // Book peers, not seeds: a probe that finds one below the target skips it.
    ASSERT_TRUE(update_peer_book(config_, [&](PeerAddrSet& stored) { stored = {low.address(), peer.address()}; }));
    const SyncReport report = run_full_sync(config_, 30, 10000).value();
    EXPECT_EQ(report.height, 30u);
    EXPECT_EQ(report.tip_hash, hash_at(30));
    EXPECT_EQ(report.best_peer_height, 30u);
    EXPECT_EQ(report.peer_errors, 0u);
    EXPECT_EQ(report.peers_contacted, 1u);  // the probes are not counted
    // The low peer was probed and never asked for blocks.
    EXPECT_EQ(std::ranges::count(low.tags(), "get_chain"), 0);
    EXPECT_EQ(peer.messages()[5], WireMessage(msg::GetHeaders{0}));
}

}  // namespace
}  // namespace vove
