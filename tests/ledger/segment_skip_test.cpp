// A chain segment that repeats blocks the chain holds is judged without
// replaying them; the outcome must be the full replay's every time.

#include <gtest/gtest.h>

#include <set>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "support/chains.h"

namespace vove {
namespace {

// The segment judged as a whole replay: the held blocks below it plus the
// segment, built from the genesis block (a tip extension stays a connect).
Result<bool> replayed_segment(LoadedChain& held, std::uint32_t start, std::vector<Block> blocks,
                              const Config& config, bool trusted) {
    if (blocks.empty() || start > held.state.blocks.size()) return false;
    if (start == held.state.blocks.size()) return accept_chain_segment(held, start, std::move(blocks), config, trusted);
    std::vector<Block> candidate(held.state.blocks.begin(), held.state.blocks.begin() + start);
    candidate.insert(candidate.end(), blocks.begin(), blocks.end());
    return adopt_candidate_if_more_work(held, std::move(candidate), config, trusted);
}

std::set<Hash32> txids(const std::vector<Transaction>& txs) {
    std::set<Hash32> ids;
    for (const auto& tx : txs) ids.insert(compute_txid(tx));
    return ids;
}

std::vector<Block> slice(const std::vector<Block>& blocks, std::size_t from, std::size_t to) {
    return {blocks.begin() + static_cast<std::ptrdiff_t>(from), blocks.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST(SegmentSkip, SameOutcomeAsAFullReplay) {
    Config config = testing::regtest_config(testing::fresh_dir("segment-skip"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain base = testing::quick_chain(config, 6);  // heights 0..6
    const Transaction pending =
        base.pay(outpoint_of(base.state().blocks[1].transactions[0], 0), testing::other_address(config), {1000}, 1000)
            .value();

    SyntheticChain longer = base;  // base + 3, the first holding the payment
    ASSERT_TRUE(longer.add_block({pending}));
    ASSERT_TRUE(longer.add_block());
    ASSERT_TRUE(longer.add_block());
    SyntheticChain fork = testing::fork_of(config, base, 3, 5);  // shares 0..3, then 5 of its own
    const auto& L = longer.state().blocks;
    const auto& F = fork.state().blocks;
    std::vector<Block> bad_extension = slice(L, 4, 9);
    bad_extension[3].header.merkle_root[0] ^= 1;  // height 7
    std::vector<Block> bad_fork = slice(F, 2, 7);
    bad_fork[3].header.merkle_root[0] ^= 1;  // height 5, after the shared blocks
    std::vector<Block> foreign_genesis = L;
    foreign_genesis[0].header.nonce ^= 1;

    struct Case {
        const char* name;
        std::uint32_t start;
        std::vector<Block> blocks;
        const char* outcome;  // what both give, so the table covers every road
        bool trusted = false;
    };
    const std::vector<Case> cases{
        {"held blocks only", 2, slice(L, 2, 5), "false"},
        {"held blocks up to the tip", 0, slice(L, 0, 7), "false"},
        {"held blocks then a tip extension", 1, slice(L, 1, 10), "true"},
        {"the whole longer chain", 0, L, "true"},
        {"held blocks then an invalid extension", 4, bad_extension, "merkle mismatch"},
        {"held blocks then a fork with more work", 1, slice(F, 1, 9), "true"},
        {"held blocks then a shorter fork", 2, slice(F, 2, 6), "false"},
        {"held blocks then a fork level with the tip, trusted", 2, slice(F, 2, 7), "true", true},
        {"held blocks then an invalid fork block", 2, bad_fork, "merkle mismatch"},
        {"a foreign genesis block", 0, foreign_genesis, "genesis mismatch"},
        {"a fork from its first block", 4, slice(F, 4, 9), "true"},
        {"past the tip", 9, slice(L, 7, 9), "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedChain skipping = testing::loaded(base.state(), config);
        ASSERT_TRUE(accept_to_mempool(skipping, pending, config));
        LoadedChain replaying = skipping;
        const auto fast = accept_chain_segment(skipping, c.start, c.blocks, config, c.trusted);
        const auto full = replayed_segment(replaying, c.start, c.blocks, config, c.trusted);
        EXPECT_EQ(fast ? (*fast ? "true" : "false") : fast.error().display_chain(), c.outcome);
        ASSERT_EQ(fast.has_value(), full.has_value());
        if (fast) EXPECT_EQ(*fast, *full);
        else EXPECT_EQ(fast.error().display_chain(), full.error().display_chain());
        EXPECT_EQ(skipping.state.blocks, replaying.state.blocks);
        EXPECT_EQ(skipping.state.utxos, replaying.state.utxos);
        EXPECT_EQ(txids(skipping.state.mempool), txids(replaying.state.mempool));
        EXPECT_TRUE(skipping.features == replaying.features);
    }
}

// A caller that already knows the first blocks of a segment are held (the
// node, from their texts) passes only the rest: every prefix it may know
// gives the outcome of the whole segment.
TEST(SegmentSkip, KnownHeldPrefixGivesTheWholeSegmentsOutcome) {
    Config config = testing::regtest_config(testing::fresh_dir("segment-held"));
    config.consensus.coinbase_maturity = 1;
    SyntheticChain base = testing::quick_chain(config, 6);
    SyntheticChain longer = base;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(longer.add_block());
    SyntheticChain fork = testing::fork_of(config, base, 3, 5);
    const auto& L = longer.state().blocks;
    const auto& F = fork.state().blocks;
    std::vector<Block> bad_extension = slice(L, 4, 9);
    bad_extension[3].header.merkle_root[0] ^= 1;

    struct Case {
        const char* name;
        std::uint32_t start;
        std::vector<Block> blocks;
    };
    const std::vector<Case> cases{
        {"held blocks only", 2, slice(L, 2, 6)},
        {"held blocks then a tip extension", 0, slice(L, 0, 9)},
        {"held blocks then an invalid extension", 4, bad_extension},
        {"held blocks then a fork with more work", 1, slice(F, 1, 9)},
        {"held blocks then a shorter fork", 2, slice(F, 2, 6)},
    };
    for (const Case& c : cases) {
        std::size_t held = 0;
        while (held < c.blocks.size() && c.start + held < base.state().blocks.size() &&
               c.blocks[held] == base.state().blocks[c.start + held])
            ++held;
        for (std::size_t known = 0; known <= held; ++known) {
            SCOPED_TRACE(std::string(c.name) + ", known " + std::to_string(known));
            LoadedChain told = testing::loaded(base.state(), config);
            LoadedChain whole = told;
            const auto after = accept_chain_segment_after_held(told, c.start, known, slice(c.blocks, known, c.blocks.size()),
                                                               config, false);
            const auto full = accept_chain_segment(whole, c.start, c.blocks, config, false);
            ASSERT_EQ(after.has_value(), full.has_value());
            if (after) EXPECT_EQ(*after, *full);
            else EXPECT_EQ(after.error().display_chain(), full.error().display_chain());
            EXPECT_EQ(told.state.blocks, whole.state.blocks);
            EXPECT_EQ(told.state.utxos, whole.state.utxos);
            EXPECT_TRUE(told.features == whole.features);
        }
    }
}

}  // namespace
}  // namespace vove
