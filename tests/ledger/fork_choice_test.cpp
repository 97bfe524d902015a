#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "chain_fixture.h"
#include "ledger/loaded_chain.h"
#include "support/chains.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

Config fork_config() {
    Config config = regtest_config(fresh_dir("fork"));
    config.consensus.coinbase_maturity = 1;
    return config;
}

// A block at the chain's next height whose coinbase differs by extra payment.
Block sibling_block(const SyntheticChain& chain, std::vector<Transaction> txs = {}) {
    return chain.make_block(std::move(txs)).value();
}

TEST(ForkChoice, SegmentsThatDoNotTouchOrExtendTheTip) {
    const Config config = fork_config();
    SyntheticChain base = testing::quick_chain(config, 2);
    LoadedChain held = testing::loaded(base.state(), config);
    ChainState& state = held.state;
    const Transaction pending = base.pay(outpoint_of(state.blocks[1].transactions[0], 0),
                                         testing::other_address(config), {1000}, 1000)
                                    .value();
    ASSERT_TRUE(accept_to_mempool(held, pending, config));
    const ChainState before = state;
    EXPECT_EQ(accept_chain_segment(held, 3, {}, config, false).value(), false);
    EXPECT_EQ(accept_chain_segment(held, 4, {sibling_block(base)}, config, false).value(), false);
    EXPECT_EQ(state, before);

    // Extending the tip by three blocks whose third is invalid keeps none of
    // them, nor the mempool change the first one made.
    SyntheticChain ext = base;
    std::vector<Block> segment;
    segment.push_back(ext.add_block({pending}).value());
    for (int i = 0; i < 2; ++i) segment.push_back(ext.add_block().value());
    segment[2].header.merkle_root[0] ^= 1;
    auto bad = accept_chain_segment(held, 3, segment, config, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "merkle mismatch");
    EXPECT_EQ(state, before);
    segment[2] = ext.state().blocks[5];
    EXPECT_EQ(accept_chain_segment(held, 3, segment, config, false).value(), true);
    EXPECT_EQ(state.blocks.size(), 6u);
    EXPECT_TRUE(state.mempool.empty());
    EXPECT_TRUE(replay_and_verify_chain(state, config, feature_hooks()));

    std::vector<Block> foreign = ext.state().blocks;
    foreign[0].header.nonce ^= 1;
    auto mismatch = accept_chain_segment(held, 0, foreign, config, true);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().display(), "genesis mismatch");
    auto empty = build_candidate_chain({}, config, feature_hooks());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "empty candidate chain");

    // A state without blocks has the lower tip: the genesis block alone wins
    // on height at equal (zero) work, trusted or not.
    ChainState none;
    none.network = config.network.name;
    LoadedChain held_none = testing::loaded(none, config);
    ChainState& no_blocks = held_none.state;
    EXPECT_EQ(adopt_candidate_if_more_work(held_none, {base.state().blocks[0]}, config, false).value(),
              true);
    EXPECT_EQ(no_blocks.blocks.size(), 1u);
}

TEST(ForkChoice, TieBreaksAndReadmissionAfterASwitch) {
    const Config config = fork_config();
    SyntheticChain base = testing::quick_chain(config, 3);
    const Address to = testing::other_address(config);
    const OutPoint coin1 = outpoint_of(base.state().blocks[1].transactions[0], 0);
    const OutPoint coin2 = outpoint_of(base.state().blocks[2].transactions[0], 0);
    const Transaction mined_on_a = base.pay(coin1, to, {1000}, 1000).value();
    const Transaction in_both = base.pay(coin2, to, {2000}, 1000).value();

    SyntheticChain a = base;  // block 4 holds both payments
    ASSERT_TRUE(a.add_block({mined_on_a, in_both}));
    SyntheticChain b = base;  // block 4 holds one of them, with another time
    Block b4 = b.make_block({in_both}).value();
    b4.header.time += 1;
    while (!check_header_pow(b4.header).value()) ++b4.header.nonce;
    ASSERT_TRUE(b.push(b4));

    LoadedChain held = testing::loaded(a.state(), config);
    ChainState& state = held.state;
    // Equal work, equal height, another tip: only a trusted source switches.
    EXPECT_EQ(adopt_candidate_if_more_work(held, b.state().blocks, config, false).value(), false);
    EXPECT_EQ(state, a.state());
    EXPECT_EQ(adopt_candidate_if_more_work(held, a.state().blocks, config, true).value(), false);
    EXPECT_EQ(adopt_candidate_if_more_work(held, b.state().blocks, config, true).value(), true);
    EXPECT_EQ(state.blocks, b.state().blocks);
    // The payment only the abandoned branch mined is back in the mempool; the other is not.
    EXPECT_EQ(state.mempool, (std::vector<Transaction>{mined_on_a}));

    // A longer branch from block 3 wins through a segment, with the trust flag off.
    SyntheticChain c = base;
    std::vector<Block> segment;
    segment.push_back(c.add_block().value());
    segment.push_back(c.add_block().value());
    EXPECT_EQ(accept_chain_segment(held, 4, segment, config, false).value(), true);
    EXPECT_EQ(state.blocks, c.state().blocks);
    std::vector<Transaction> expected{mined_on_a, in_both};
    std::sort(expected.begin(), expected.end(),
              [&](const auto& x, const auto& y) { return tx_order_less(feature_hooks(), config, x, y); });
    EXPECT_EQ(state.mempool, expected);
}

// A fork inside the chain costs its own blocks unless it may win: the held
// chain's block 1 is broken here, so every rebuild from genesis shows as
// "merkle mismatch", and only the segments that may win reach one.
TEST(ForkChoice, AForkIsSettledByItsOwnBlocksBeforeAnyRebuild) {
    const Config config = fork_config();
    SyntheticChain base = testing::quick_chain(config, 6);
    LoadedChain held = testing::loaded(base.state(), config);
    held.state.blocks[1].header.merkle_root[0] ^= 1;
    const ChainState before = held.state;

    const std::vector<Block> sibling{testing::fork_of(config, base, 5, 1).state().blocks[6]};
    std::vector<Block> unlinked = sibling;
    unlinked[0].header.prev_block_hash[0] ^= 1;
    std::vector<Block> longer = testing::fork_of(config, base, 4, 3).state().blocks;
    longer.erase(longer.begin(), longer.begin() + 5);
    std::vector<Block> no_work = longer;
    while (check_header_pow(no_work[2].header).value()) ++no_work[2].header.nonce;

    struct Case {
        const char* what;
        std::uint32_t start;
        const std::vector<Block>* segment;
        bool trusted;
        std::string outcome;  // "no", or the error
    };
    for (const Case& c : std::vector<Case>{
             {"a sibling of the tip from an untrusted peer", 6, &sibling, false, "no"},
             {"the same sibling from a trusted peer may win", 6, &sibling, true, "merkle mismatch"},
             {"a block that does not link", 6, &unlinked, true, "bad prev hash"},
             {"a longer fork with a block short of its proof of work", 5, &no_work, false, "insufficient PoW"},
             {"a longer fork may win", 5, &longer, false, "merkle mismatch"},
         }) {
        auto accepted = accept_chain_segment(held, c.start, *c.segment, config, c.trusted);
        EXPECT_EQ(accepted ? (*accepted ? "yes" : "no") : accepted.error().display(), c.outcome) << c.what;
        EXPECT_EQ(held.state, before) << c.what;
    }
}

}  // namespace
}  // namespace vove
