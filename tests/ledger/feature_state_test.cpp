#include <gtest/gtest.h>

#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/feature_state.h"
#include "chain_fixture.h"

namespace vove {
namespace {

// The fold carried block by block (replay, connect) equals the fold rebuilt
// from the genesis block, and the memo hands out the fold of the tip asked for.
TEST(FeatureState, CarriedFoldEqualsRebuiltFold) {
    const Config config = testing::regtest_config(testing::fresh_dir("fold"));
    SyntheticChain chain = testing::quick_chain(config, 5);
    forget_feature_states();

    const FeatureState replayed = replay_chain(chain.state(), config).value();
    const FeatureState rebuilt = fold_feature_state(chain.state().blocks, config).value();
    EXPECT_EQ(replayed, rebuilt);
    EXPECT_EQ(rebuilt.blocks, 6u);
    EXPECT_EQ(rebuilt.tip, hash_block_header(chain.state().blocks.back().header));

    ChainState state = chain.state();
    const auto at_tip = feature_state_at(state, config).value();
    EXPECT_EQ(*at_tip, rebuilt);
    EXPECT_EQ(feature_state_at(state, config).value(), at_tip);  // memoised

    const Block next = chain.make_block({}).value();
    ASSERT_TRUE(connect_block(state, next, config));
    const auto after = feature_state_at(state, config).value();
    EXPECT_EQ(*after, fold_feature_state(state.blocks, config).value());
    EXPECT_EQ(after->blocks, 7u);

    // Another configuration never gets this chain's fold.
    Config other = config;
    other.pools.max_active_pools += 1;
    EXPECT_NE(feature_state_at(state, other).value(), after);
}

}  // namespace
}  // namespace vove
