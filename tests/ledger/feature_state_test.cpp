#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/feature_hooks.h"
#include "chain_fixture.h"
#include "ledger/loaded_chain.h"
#include "support/chains.h"

namespace vove {
namespace {

// The fold carried block by block (replay, connect) equals the fold rebuilt
// from the genesis block, and the loaded chain carries the fold of its tip.
TEST(FeatureState, CarriedFoldEqualsRebuiltFold) {
    const Config config = testing::regtest_config(testing::fresh_dir("fold"));
    SyntheticChain chain = testing::quick_chain(config, 5);

    const FeatureState replayed = replay_chain(chain.state(), config, feature_hooks()).value();
    const FeatureState rebuilt = fold_feature_state(chain.state().blocks, feature_hooks(), config).value();
    EXPECT_EQ(replayed, rebuilt);
    EXPECT_EQ(rebuilt.blocks, 6u);
    EXPECT_EQ(rebuilt.tip, hash_block_header(chain.state().blocks.back().header));

    LoadedChain state = testing::loaded(chain.state(), config);
    EXPECT_EQ(state.features, rebuilt);

    const Block next = chain.make_block({}).value();
    ASSERT_TRUE(connect_block(state, next, config));
    EXPECT_EQ(state.features, fold_feature_state(state.state.blocks, feature_hooks(), config).value());
    EXPECT_EQ(state.features.blocks, 7u);

    // A refused block leaves the fold as it was.
    const FeatureState before = state.features;
    ASSERT_FALSE(connect_block(state, next, config));
    EXPECT_EQ(state.features, before);
}

// A feature's part is a value of its own: a copy of the fold does not share
// it, and a fold lacking a part reads it as empty.
TEST(FeatureState, PartsAreOwnedValues) {
    struct Counter {
        int n = 0;
        bool operator==(const Counter&) const = default;
    };
    FeatureState a;
    EXPECT_EQ(a.get<Counter>().n, 0);
    a.edit<Counter>().n = 2;
    FeatureState b = a;
    EXPECT_EQ(b, a);
    b.edit<Counter>().n = 3;
    EXPECT_EQ(a.get<Counter>().n, 2);
    EXPECT_NE(b, a);
    EXPECT_NE(FeatureState{}, a);
}

}  // namespace
}  // namespace vove
