#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "lib/features.h"
#include "p2p/framing.h"
#include "support/fake_peer.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "sync/replies.h"

namespace vove {
namespace {

using namespace std::chrono_literals;
using vove::testing::FakeListener;
using vove::testing::loopback_v4;

// A connected pair: what we send on `ours` is read back as messages.
struct Pair {
    FakeListener listener;
    platform::TcpStream ours = platform::TcpStream::connect(loopback_v4(listener.port()), 2s).value();
    LineReader theirs{std::move(listener.accept().stream())};

    std::vector<WireMessage> read(std::size_t n) {
        std::vector<WireMessage> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(read_wire_message(theirs, 1 << 24).value());
        return out;
    }
};

TEST(SyncRequests, HeightsAndResyncTables) {
    using H = std::vector<std::uint32_t>;
    EXPECT_EQ(sync_request_heights(9, 30, false), (H{10, 7, 5, 1, 0}));
    EXPECT_EQ(sync_request_heights(10, 20, false), (H{11, 8, 6, 2, 0}));
    EXPECT_EQ(sync_request_heights(0, 5, false), (H{1, 0}));
    EXPECT_EQ(sync_request_heights(10, 10, false), (H{11}));
    EXPECT_EQ(sync_request_heights(3, 3, true), (H{4, 1, 0}));
    EXPECT_EQ(sync_request_heights(5000, 6000, false),
              (H{5001, 4998, 4996, 4992, 4984, 4968, 4936, 4872, 4744, 4488, 3976, 2952, 904}));
    EXPECT_EQ(sync_request_heights(UINT32_MAX, 0, false), (H{UINT32_MAX}));

    Pair pair;
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{300, 290}, {30, 31}, {100, 50}, {20000, 10000}};
    for (const auto& [local, start] : cases) ASSERT_TRUE(request_resync(pair.ours, local, start));
    const auto got = pair.read(8);
    const std::uint32_t from[] = {260, 22, 0, 11808};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[2 * i], WireMessage(msg::GetHeaders{from[i]}));
        EXPECT_EQ(got[2 * i + 1], WireMessage(msg::GetChain{from[i]}));
    }
}

class Replies : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = vove::testing::regtest_config("/nonexistent");
        auto chain = SyntheticChain::start(config_).value();
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(chain.add_block());
        blocks_ = chain.state().blocks;
    }
    Config config_;
    std::vector<Block> blocks_;
};

TEST_F(Replies, RangesFromTheChain) {
    Pair pair;
    ASSERT_TRUE(reply_headers(pair.ours, 100, blocks_, 3));
    ASSERT_TRUE(reply_chain(pair.ours, 2, blocks_, 2));
    ASSERT_TRUE(reply_chain(pair.ours, 2, blocks_, 7));
    ASSERT_TRUE(reply_headers(pair.ours, UINT64_MAX, blocks_, 4294967290u));
    ASSERT_TRUE(reply_headers(pair.ours, 0, blocks_, 0));
    ASSERT_TRUE(send_inv(pair.ours, std::span(blocks_).first(1)));
    const auto got = pair.read(6);
    const auto& headers = std::get<msg::Headers>(got[0]).headers;
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].height, 3u);
    EXPECT_EQ(headers[1].height, 4u);
    EXPECT_EQ(headers[1].hash, hash_to_hex(hash_block_header(blocks_[4].header)));
    EXPECT_EQ(got[1], WireMessage(msg::Chain{2, {blocks_[2], blocks_[3]}}));
    EXPECT_EQ(got[2], WireMessage(msg::Chain{7, {}}));
    EXPECT_EQ(got[3], WireMessage(msg::Headers{}));
    EXPECT_EQ(got[4], WireMessage(msg::Headers{}));
    const std::string genesis = hash_to_hex(hash_block_header(blocks_[0].header));
    EXPECT_EQ(got[5], WireMessage(msg::Inv{0, genesis, "0"}));
}

TEST_F(Replies, ForkSearchSendsAtMostTenPairs) {
    Pair pair;
    const std::string tip = hash_to_hex(hash_block_header(blocks_.back().header));
    ASSERT_TRUE(request_fork_search(pair.ours, blocks_, 4, tip));  // same tip: one pair
    ASSERT_TRUE(request_fork_search(pair.ours, blocks_, 4, "other"));  // 5, 2, 0
    const auto got = pair.read(8);
    const std::uint32_t from[] = {5, 5, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[2 * i], WireMessage(msg::GetHeaders{from[i]}));
    // A long chain far behind: ten pairs, the last from local - 1024.
    std::vector<Block> long_chain(5001, blocks_[0]);
    ASSERT_TRUE(request_fork_search(pair.ours, long_chain, 6000, ""));
    const auto burst = pair.read(20);
    EXPECT_EQ(burst[18], WireMessage(msg::GetHeaders{4488}));
    EXPECT_EQ(burst[19], WireMessage(msg::GetChain{4488}));
}

TEST_F(Replies, MempoolForAPeerIsCapped) {
    std::vector<Transaction> mempool(600, blocks_[1].transactions[0]);
    for (std::size_t i = 0; i < mempool.size(); ++i) mempool[i].locktime = static_cast<std::uint32_t>(i);
    config_.mempool.max_transactions = 5000;
    const auto picked = select_mempool_for_peer(feature_hooks(), config_, mempool);
    ASSERT_EQ(picked.size(), 512u);
    for (std::size_t i = 1; i < picked.size(); ++i)
        EXPECT_LT(compute_txid(picked[i - 1]), compute_txid(picked[i]));
    config_.mempool.max_transactions = 0;
    EXPECT_EQ(select_mempool_for_peer(feature_hooks(), config_, mempool).size(), 1u);
}

TEST(TrustedRegtestPeer, BootnodesOnRegtestNetworksOnly) {
    Config config = vove::testing::regtest_config("/nonexistent");
    config.p2p.bootnodes = {"tcp://127.0.0.1:5"};
    config.network.name = "regtest-lan";
    EXPECT_TRUE(is_trusted_regtest_peer(config, "127.0.0.1:5"));
    EXPECT_FALSE(is_trusted_regtest_peer(config, "127.0.0.1:6"));
    config.network.name = "testnet";
    EXPECT_FALSE(is_trusted_regtest_peer(config, "127.0.0.1:5"));
}

}  // namespace
}  // namespace vove
