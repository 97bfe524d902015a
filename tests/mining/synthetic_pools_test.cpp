// The chain generator's pools mode: the generated chain passes every rule
// when replayed, and holds pools, shares and pool blocks.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "pools/hooks.h"
#include "pools/records.h"
#include "support/regtest.h"
#include "support/synthetic_pools.h"

namespace vove {
namespace {

TEST(SyntheticPoolChain, PassesEveryRuleAndIsSeeded) {
    Config config = testing::regtest_config(testing::fresh_dir("synthetic-pools"));
    config.consensus.coinbase_maturity = 1;
    const SyntheticPoolChainShape shape{.blocks = 90, .seed = 7, .pools = 3, .miners = 12, .shares_per_block = 6};
    const SyntheticChain chain = make_synthetic_pool_chain(config, shape).value();
    const std::vector<Block>& blocks = chain.state().blocks;
    ASSERT_EQ(blocks.size(), 91u);
    const auto replayed = replay_and_verify_chain(chain.state(), config, feature_hooks());
    ASSERT_TRUE(replayed) << replayed.error().display_chain();

    std::size_t creates = 0, shares = 0, pool_blocks = 0;
    for (const Block& block : blocks) {
        pool_blocks += find_pool_block_marker(block.transactions).has_value();
        for (const Transaction& tx : block.transactions) {
            shares += is_pool_share_tx(tx);
            creates += collect_pool_tx_actions(tx.outputs, config).creates.size();
        }
    }
    EXPECT_EQ(creates, 3u);
    EXPECT_GT(shares, 100u);
    EXPECT_GT(pool_blocks, 3u);

    // The same seed gives the same chain; another seed another.
    EXPECT_EQ(make_synthetic_pool_chain(config, shape).value().state().blocks.back(), blocks.back());
    SyntheticPoolChainShape other = shape;
    other.seed = 8;
    EXPECT_NE(make_synthetic_pool_chain(config, other).value().state().blocks.back(), blocks.back());
}

}  // namespace
}  // namespace vove
