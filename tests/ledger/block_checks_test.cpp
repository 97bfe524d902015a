#include <gtest/gtest.h>

#include "config/config.h"
#include "chain_fixture.h"
#include "support/chains.h"
#include "ledger/block_checks.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "platform/clock.h"

namespace vove {
namespace {

void remine(Block& block) {
    block.header.merkle_root = compute_block_merkle_root(block.transactions);
    for (block.header.nonce = 0; !check_header_pow(block.header).value(); ++block.header.nonce) {
    }
}

class BlockChecks : public ::testing::Test {
protected:
    void SetUp() override {
        config = testing::regtest_config("unused");
        config.consensus.coinbase_maturity = 1;
        chain.emplace(testing::quick_chain(config, 2));
        coin = outpoint_of(chain->state().blocks[1].transactions[0], 0);
        payee = testing::other_address(config);
    }
    const ChainState& state() const { return chain->state(); }
    std::uint32_t height() const { return chain->next_height(); }
    Hash32 tip_hash() const { return hash_block_header(state().blocks.back().header); }
    std::uint32_t bits() const { return next_required_bits(config, state().blocks, height()).value(); }
    std::string check(const Block& block) const {
        auto r = check_block(block, state().utxos, tip_hash(), height(), bits(), feature_hooks(), config);
        return r ? "ok" : r.error().message();
    }
    Transaction pay(const OutPoint& from, std::uint64_t amount, std::uint64_t fee = 100) const {
        return chain->pay(from, payee, {amount}, fee).value();
    }
    Config config;
    std::optional<SyntheticChain> chain;
    OutPoint coin;
    Address payee;
};

TEST_F(BlockChecks, ValidBlocksAndTheirTxids) {
    const Transaction first = pay(coin, 1000);
    // Spend the first payment's change (a miner coin) once it is known.
    const UtxoMap saved = state().utxos;
    ASSERT_TRUE(apply_tx_to_utxo(first, chain->state().utxos, height(), false));
    const Transaction second = chain->pay(outpoint_of(first, 1), payee, {500}, 100).value();
    chain->state().utxos = saved;
    // The second payment spends an output of the first in the same block.
    const Block block = chain->make_block({first, second}).value();
    const auto ids = check_block(block, state().utxos, tip_hash(), height(), bits(), feature_hooks(), config);
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(ids->size(), 3u);
    EXPECT_TRUE(ids->contains(compute_txid(second)));

    Block bare = chain->make_block({}).value();
    bare.transactions[0].outputs.clear();
    remine(bare);
    EXPECT_EQ(check(bare), "ok");
}

TEST_F(BlockChecks, OrderedFailures) {
    const Block good = chain->make_block({pay(coin, 1000)}).value();
    const std::uint32_t now = platform::unix_time_u32();
    struct Case {
        const char* what;
        std::function<void(Block&, Config&)> mutate;
        bool remine;
        std::string error;
    };
    const Case cases[] = {
        {"empty", [](Block& b, Config&) { b.transactions.clear(); }, false, "empty block"},
        {"too many", [](Block&, Config& c) { c.consensus.max_block_transactions = 1; }, false,
         "too many block transactions"},
        {"version", [](Block& b, Config&) { b.header.version = 3; }, false,
         "bad block version for Protocol Epoch 1 at #3: expected 1, got 3"},
        {"prev hash", [](Block& b, Config&) { b.header.prev_block_hash[0] ^= 1; }, false, "bad prev hash"},
        {"bits", [](Block& b, Config&) { b.header.bits = 0x1d00ffff; }, false,
         "bad bits: expected 0x207fffff, got 0x1d00ffff"},
        {"merkle", [](Block& b, Config&) { b.header.merkle_root[0] ^= 1; }, false, "merkle mismatch"},
        {"proof of work", [](Block& b, Config&) {
             while (check_header_pow(b.header).value()) ++b.header.nonce; }, false, "insufficient PoW"},
        {"future time", [now](Block& b, Config& c) { b.header.time = now + c.consensus.max_future_time_secs + 5; },
         true, "future timestamp"},
        {"no coinbase", [](Block& b, Config&) { std::swap(b.transactions[0], b.transactions[1]); }, true,
         "missing coinbase"},
        {"extra coinbase", [](Block& b, Config&) { b.transactions.push_back(b.transactions[0]); }, true,
         "extra coinbase"},
        {"duplicate txid", [](Block& b, Config&) { b.transactions.push_back(b.transactions[1]); }, true,
         "duplicate txid"},
        {"overclaim", [](Block& b, Config&) { b.transactions[0].outputs[0].value += 1; }, true, "coinbase overclaim"},
        {"coinbase sanity", [](Block& b, Config&) { b.transactions[0].outputs[0].value = 0; }, true,
         "amount out of range"},
    };
    for (const Case& c : cases) {
        Block block = good;
        const Config saved = config;
        c.mutate(block, config);
        if (c.remine) remine(block);
        EXPECT_EQ(check(block), c.error) << c.what;
        config = saved;
    }
}

TEST_F(BlockChecks, DoubleSpendInOneBlock) {
    const Transaction a = pay(coin, 1000);
    const Transaction b = pay(coin, 2000);
    const Block block = chain->make_block({a, b}).value();
    EXPECT_EQ(check(block), cat("missing UTXO ", hash_to_hex(coin.txid), ":0"));
}

TEST_F(BlockChecks, TimestampLimitIsInclusive) {
    // The clock may tick between mining and checking: allow for one second.
    config.consensus.max_future_time_secs = 1000;
    Block block = chain->make_block({}).value();
    block.header.time = platform::unix_time_u32() + 1000;
    remine(block);
    EXPECT_EQ(check(block), "ok");
    block.header.time += 2;
    remine(block);
    EXPECT_EQ(check(block), "future timestamp");
}

TEST_F(BlockChecks, VersionEpochOnMainnet) {
    config.network.name = "mainnet";
    config.consensus.version = 1;
    Block block = chain->make_block({}).value();
    auto at = [&](std::uint32_t h) {
        auto r = check_block(block, state().utxos, tip_hash(), h, block.header.bits, feature_hooks(), config);
        return r ? std::string("ok") : r.error().message();
    };
    EXPECT_EQ(at(24000), "bad block version for Protocol Epoch 2 at #24000: expected 2, got 1");
    EXPECT_NE(at(23999), at(24000));  // version passes; a later rule decides
}

TEST(Subsidy, HalvingsAndTheEnd) {
    Config config = testing::regtest_config("unused");
    config.consensus.initial_subsidy_atoms = 5000000000ull;
    config.consensus.subsidy_halving_interval = 10;
    struct Case {
        std::uint32_t height;
        std::uint64_t subsidy;
    };
    const Case cases[] = {{0, 0},           {1, 5000000000ull}, {10, 5000000000ull}, {11, 2500000000ull},
                          {21, 1250000000ull}, {31, 625000000ull}, {640, 0},        {641, 0}};
    for (const Case& c : cases) EXPECT_EQ(block_subsidy(config, c.height), c.subsidy) << c.height;
    config.consensus.initial_subsidy_atoms = UINT64_MAX;
    EXPECT_EQ(block_subsidy(config, 631), 1u);  // shift 63
    EXPECT_EQ(block_subsidy(config, 641), 0u);  // shift 64: 0, not undefined
}

}  // namespace
}  // namespace vove
