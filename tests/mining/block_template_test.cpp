#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "ledger/chain_fixture.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "mining/block_template.h"
#include "mining/coinbase.h"
#include "ledger/tx_checks.h"
#include "support/chains.h"
#include "support/program_rules.h"

namespace vove {
namespace {

// A regtest chain of four blocks whose coinbases mature after one block, so
// the coinbases of blocks 1 to 3 can be spent by the block at height 4.
struct TemplateFixture : ::testing::Test {
    Config config = [] {
        Config c = testing::regtest_config(testing::fresh_dir("template"));
        c.consensus.coinbase_maturity = 1;
        return c;
    }();
    SyntheticChain chain = testing::quick_chain(config, 3);

    OutPoint coinbase_coin(std::uint32_t height) const {
        return outpoint_of(chain.state().blocks[height].transactions[0], 0);
    }
    Transaction payment(std::uint32_t from_height, std::uint64_t amount, std::uint64_t fee) const {
        auto tx = chain.pay(coinbase_coin(from_height), testing::other_address(config), {amount}, fee);
        EXPECT_TRUE(tx) << (tx ? "" : tx.error().display());
        return *tx;
    }
    Result<BlockTemplate> select() const {
        return select_block_template_txs(testing::loaded(chain.state(), config), config, chain.next_height(), std::nullopt);
    }
};

bool key_less(const Config& config, const Transaction& a, const Transaction& b) {
    return tx_order_key(feature_hooks(), config, a) < tx_order_key(feature_hooks(), config, b);
}

TEST_F(TemplateFixture, EmptyMempoolGivesEmptyTemplate) {
    auto t = select();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->transactions.empty());
    EXPECT_EQ(t->total_fees, 0u);
}

TEST_F(TemplateFixture, OfTwoSpendsOfOneCoinTheEarlierInPriorityOrderWins) {
    const Transaction a = payment(1, 1000, 2000);
    const Transaction b = payment(1, 2000, 5000);
    chain.state().mempool = {a, b};
    auto t = select();
    ASSERT_TRUE(t);
    const Transaction& first = key_less(config, a, b) ? a : b;
    ASSERT_EQ(t->transactions.size(), 1u);
    EXPECT_EQ(t->transactions[0], first);
    EXPECT_EQ(t->total_fees, &first == &a ? 2000u : 5000u);
    EXPECT_EQ(chain.state().mempool.size(), 2u);  // the mempool keeps skipped ones
}

TEST_F(TemplateFixture, ChildIsChosenOnlyAfterItsParent) {
    const Transaction parent = payment(1, 1000, 3000);
    // Sign the child against a copy of the chain in which the parent is mined.
    SyntheticChain signer = chain;
    ASSERT_TRUE(signer.push(Block{chain.state().blocks.back().header, {parent}}));
    auto child = signer.pay(outpoint_of(parent, 1), testing::other_address(config, 9), {500}, 4000);
    ASSERT_TRUE(child);
    chain.state().mempool = {*child, parent};
    auto t = select();
    ASSERT_TRUE(t);
    if (key_less(config, parent, *child)) {
        ASSERT_EQ(t->transactions.size(), 2u);
        EXPECT_EQ(t->transactions[0], parent);
        EXPECT_EQ(t->transactions[1], *child);
        EXPECT_EQ(t->total_fees, 7000u);
    } else {
        ASSERT_EQ(t->transactions.size(), 1u);
        EXPECT_EQ(t->transactions[0], parent);
    }
}

TEST_F(TemplateFixture, BlockTransactionLimitLeavesRoomForTheCoinbase) {
    chain.state().mempool = {payment(1, 1000, 2000), payment(2, 1000, 2000), payment(3, 1000, 2000)};
    const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {100, 3}};
    for (auto [limit, chosen] : cases) {
        config.consensus.max_block_transactions = limit;
        auto t = select();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->transactions.size(), chosen) << "limit " << limit;
    }
}

TEST_F(TemplateFixture, ExaminationBudgetCountsSkippedCandidates) {
    EXPECT_EQ(template_examination_budget(0), 256u);
    EXPECT_EQ(template_examination_budget(128), 256u);
    EXPECT_EQ(template_examination_budget(200), 400u);
    EXPECT_EQ(template_examination_budget(1024), 2048u);
    EXPECT_EQ(template_examination_budget(~std::uint64_t{0}), 2048u);

    // 300 candidates that fail (their coin does not exist) all sort before
    // the one valid payment; with a limit of 100 only 256 are looked at.
    const Transaction valid = payment(1, 1000, 2000);
    std::vector<Transaction> pool;
    for (std::uint32_t n = 0; pool.size() < 300; ++n) {
        Transaction bad = valid;
        bad.inputs[0].previous_output.vout = 1000 + n;
        if (key_less(config, bad, valid)) pool.push_back(bad);
    }
    pool.push_back(valid);
    chain.state().mempool = pool;
    config.consensus.max_block_transactions = 100;
    auto t = select();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->transactions.empty());
    config.consensus.max_block_transactions = 200;  // budget 400
    t = select();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->transactions.size(), 1u);
    EXPECT_EQ(t->transactions[0], valid);
}

TEST_F(TemplateFixture, RewardHalvesAfterEachInterval) {
    config.consensus.subsidy_halving_interval = 10;
    config.consensus.initial_subsidy_atoms = 1000;
    EXPECT_EQ(*block_reward(config, 0, 7), 7u);
    EXPECT_EQ(*block_reward(config, 1, 7), 1007u);
    EXPECT_EQ(*block_reward(config, 10, 0), 1000u);
    EXPECT_EQ(*block_reward(config, 11, 0), 500u);
    EXPECT_EQ(*block_reward(config, 64 * 10 + 1, 3), 3u);
    auto overflow = block_reward(config, 1, ~std::uint64_t{0});
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().display(), "reward overflow");
}

Address payee(const Config& config) { return testing::other_address(config, 3); }

TEST_F(TemplateFixture, AssembledBlockConnectsOnceItsNonceIsFound) {
    const Transaction a = payment(1, 1000, 2000);
    chain.state().mempool = {a};
    auto t = select();
    ASSERT_TRUE(t);
    const std::uint32_t time = chain.state().blocks.back().header.time + 1;
    auto assembled = assemble_block(testing::loaded(chain.state(), config), config, 4, payee(config), 5, *t, time);
    ASSERT_TRUE(assembled) << assembled.error().display();
    Block& block = assembled->block;
    EXPECT_EQ(block.header.nonce, 0u);
    EXPECT_EQ(block.header.time, time);
    EXPECT_EQ(block.header.prev_block_hash, hash_block_header(chain.state().blocks.back().header));
    ASSERT_EQ(block.transactions.size(), 2u);
    EXPECT_EQ(block.transactions[0].outputs[0].value, config.consensus.initial_subsidy_atoms + 2000);
    while (!*check_header_pow(block.header)) ++block.header.nonce;
    LoadedChain held = testing::loaded(chain.state(), config);
    ChainState& state = held.state;
    auto hash = connect_block(held, block, config);
    ASSERT_TRUE(hash) << hash.error().display();
    EXPECT_TRUE(state.mempool.empty());
}

// A transaction the coin checks cannot tell from its twin: a pool share
// spends nothing and creates nothing, so two copies of it both pass the coin
// checks, while the block rules refuse a repeated txid and the pool rules a
// malformed share. The template applies those rules itself, so the block it
// chooses is accepted as it stands. (tests/pools repeats a valid share.)
TEST_F(TemplateFixture, ARepeatedTxidIsLeftOutByTheTemplate) {
    Transaction share;
    share.version = kPoolShareTxVersion;
    share.inputs.push_back(TxIn{OutPoint::null(), {1, 2, 3}, 0xffffffffu});
    ASSERT_TRUE(is_pool_share_tx(share));
    const Transaction pay = payment(2, 1000, 2500);
    chain.state().mempool = {share, pay, share};
    auto t = select();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->transactions, std::vector<Transaction>{pay});

    const std::uint32_t time = chain.state().blocks.back().header.time + 1;
    auto assembled = assemble_block(testing::loaded(chain.state(), config), config, 4, payee(config), 0, *t, time);
    ASSERT_TRUE(assembled) << assembled.error().display();
    Block& block = assembled->block;
    ASSERT_EQ(block.transactions.size(), 2u);
    EXPECT_EQ(std::count(block.transactions.begin(), block.transactions.end(), share), 0);
    EXPECT_EQ(std::count(block.transactions.begin(), block.transactions.end(), pay), 1);
    EXPECT_EQ(assembled->total_fees, 2500u);
    EXPECT_EQ(block.transactions[0].outputs[0].value, config.consensus.initial_subsidy_atoms + 2500);
    while (!*check_header_pow(block.header)) ++block.header.nonce;
    LoadedChain held = testing::loaded(chain.state(), config);
    auto hash = connect_block(held, block, config);
    EXPECT_TRUE(hash) << hash.error().display();
}

// The program's rules, with a block rule that refuses one transaction the
// candidate checks admit: the inconsistency that the whole-block dry run of
// the assembly exists to catch.
class RefusingBlockRule final : public testing::ProgramRules {
public:
    explicit RefusingBlockRule(Hash32 refused) : refused_(refused) {}
    Status check_block(const Block& block, const ChainBefore& before, const ChainParams& c) const override {
        for (const Transaction& tx : block.transactions)
            if (compute_txid(tx) == refused_) return fail("refused by the block rule");
        return rules().check_block(block, before, c);
    }

private:
    Hash32 refused_;
};

TEST_F(TemplateFixture, ABlockRuleTheCandidateChecksMissLeavesItsTransactionOutBeforeHashing) {
    const Transaction kept = payment(1, 1000, 2000);
    const Transaction refused = payment(2, 1000, 2500);
    chain.state().mempool = {kept, refused};
    const RefusingBlockRule hooks(compute_txid(refused));
    const LoadedChain held{&hooks, chain.state(), testing::loaded(chain.state(), config).features};
    auto t = select_block_template_txs(held, config, chain.next_height(), std::nullopt);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->transactions.size(), 2u);

    const std::uint32_t time = chain.state().blocks.back().header.time + 1;
    auto assembled = assemble_block(held, config, 4, payee(config), 0, *t, time);
    ASSERT_TRUE(assembled) << assembled.error().display();
    ASSERT_EQ(assembled->block.transactions.size(), 2u);
    EXPECT_EQ(assembled->block.transactions[1], kept);
    EXPECT_EQ(assembled->total_fees, 2000u);
    EXPECT_EQ(assembled->block.transactions[0].outputs[0].value, config.consensus.initial_subsidy_atoms + 2000);
}

TEST_F(TemplateFixture, CoinbaseOnlyBlockThatFailsIsAnError) {
    BlockTemplate empty;
    // A time beyond the allowed future drift fails every block built on it.
    auto assembled = assemble_block(testing::loaded(chain.state(), config), config, 4, payee(config), 0, empty, 0xffffffffu);
    ASSERT_FALSE(assembled);
    EXPECT_EQ(assembled.error().display(), "future timestamp");
}

}  // namespace
}  // namespace vove
