// A command that holds the chain it opened hands it to the process's kept
// chain, so readers of the kept chain skip a load of the file: what they
// read must be what loading the file gives, and a held chain the file has
// moved on from must never be kept.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "support/chains.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"

namespace vove {
namespace {

std::string text_of(const TipSummary& tip) { return std::to_string(tip.height) + " " + tip.tip_hash + " " + tip.work; }

TEST(KeepHeldChain, ReadersSeeWhatLoadingTheFileGivesAndAStaleChainIsNotKept) {
    const auto dir = testing::fresh_dir("keep-held-chain");
    Config config = testing::regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 4);
    const Transaction pay =
        chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0), testing::other_address(config), {1000}, 5000)
            .value();
    ChainState with_mempool = chain.state();
    with_mempool.mempool.push_back(pay);
    ASSERT_TRUE(save_chain_state(config, with_mempool));

    // What a reader gets by loading the file, before anything is kept.
    const ChainState from_file = load_chain_snapshot(config, feature_hooks()).value()->loaded.state;
    const TipSummary tip_from_file = load_tip_summary(config, feature_hooks()).value();

    StoredChain held = open_stored_chain(config, feature_hooks()).value();
    ASSERT_TRUE(keep_held_chain(config, feature_hooks(), held));
    const ChainSnapshot kept = load_chain_snapshot(config, feature_hooks()).value();
    EXPECT_EQ(kept->loaded.state, from_file);
    EXPECT_EQ(kept->identity, held.identity);
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(tip_from_file));

    // Another process saves a longer chain: the held one is stale and stays
    // out; readers get the new file.
    ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    ASSERT_TRUE(keep_held_chain(config, feature_hooks(), held));
    EXPECT_EQ(load_chain_snapshot(config, feature_hooks()).value()->loaded.state.blocks, chain.state().blocks);
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(summarize_tip(chain.state().blocks)));

    // Saved past the kept chain again: a greeting reads the new tip first,
    // and the kept chain is still replaced by the next reader.
    ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(summarize_tip(chain.state().blocks)));
    EXPECT_EQ(load_chain_snapshot(config, feature_hooks()).value()->loaded.state.blocks, chain.state().blocks);
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(summarize_tip(chain.state().blocks)));
    std::filesystem::remove_all(dir);
}

// With nothing kept, a greeting's tip is read without keeping (or folding) a
// chain: it must still be the tip of chain.json as it is at each call, also
// after another process replaced the file, and keep nothing.
TEST(KeepHeldChain, WithNothingKeptTheTipIsTheFilesAsItIsNow) {
    const auto dir = testing::fresh_dir("unfolded-tip");
    Config config = testing::regtest_config(dir);
    SyntheticChain chain = testing::quick_chain(config, 4);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const auto chain_json = storage_paths(config).chain;
    forget_kept_chain();
    for (int round = 0; round < 3; ++round) {
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()),
                      text_of(summarize_tip(chain.state().blocks)))
                << round << " " << call;
        // Another process's save: the file is replaced under the remembered tip.
        ASSERT_TRUE(chain.add_block());
        ASSERT_TRUE(write_file_atomically(chain_json, chain_json_text(chain.state())));
    }
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(summarize_tip(chain.state().blocks)));
    std::filesystem::remove_all(dir);
}

// A reader that decides on the tip or a few hashes takes the chain without
// the fold: while a chain is kept for the current file it is that chain's
// blocks, else the file's as it is at each call (also another branch of the
// same height written over it), and a file that cannot be loaded fails as
// the kept chain's load fails.
TEST(KeepHeldChain, AnUnfoldedReadIsTheFileAsItIsNow) {
    const auto dir = testing::fresh_dir("unfolded-chain");
    Config config = testing::regtest_config(dir);
    SyntheticChain chain = testing::quick_chain(config, 4);
    ASSERT_TRUE(save_chain_state(config, chain.state()));
    const auto chain_json = storage_paths(config).chain;
    forget_kept_chain();

    EXPECT_EQ(load_unfolded_chain(config, feature_hooks()).value()->blocks, chain.state().blocks);
    const SyntheticChain fork = testing::fork_of(config, chain, 2, 2);
    ASSERT_EQ(fork.state().blocks.size(), chain.state().blocks.size());
    ASSERT_TRUE(write_file_atomically(chain_json, chain_json_text(fork.state())));
    EXPECT_EQ(load_unfolded_chain(config, feature_hooks()).value()->blocks, fork.state().blocks);
    EXPECT_EQ(text_of(load_tip_summary(config, feature_hooks()).value()), text_of(summarize_tip(fork.state().blocks)));

    // Keeping the file read unfolded folds what was read: as a load would.
    const UnfoldedChain held = load_unfolded_chain(config, feature_hooks()).value();
    const ChainSnapshot kept = load_chain_snapshot(config, feature_hooks()).value();
    const StoredChain loaded = load_stored_chain_fast(config, feature_hooks()).value();
    EXPECT_EQ(kept->loaded.state, loaded.loaded.state);
    EXPECT_TRUE(kept->loaded.features == loaded.loaded.features);
    EXPECT_EQ(kept->identity, loaded.identity);
    EXPECT_EQ(held->blocks, fork.state().blocks);
    EXPECT_EQ(load_unfolded_chain(config, feature_hooks()).value().get(), &kept->loaded.state);
    ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(write_file_atomically(chain_json, chain_json_text(chain.state())));
    EXPECT_EQ(load_unfolded_chain(config, feature_hooks()).value()->blocks, chain.state().blocks);
    EXPECT_EQ(load_chain_snapshot(config, feature_hooks()).value()->loaded.state,
              load_stored_chain_fast(config, feature_hooks()).value().loaded.state);

    ASSERT_TRUE(write_file_atomically(chain_json, "{\"blocks\": ["));
    const auto unfolded = load_unfolded_chain(config, feature_hooks());
    const auto snapshot = load_chain_snapshot(config, feature_hooks());
    ASSERT_FALSE(unfolded);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(unfolded.error().display_chain(), snapshot.error().display_chain());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
