#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/tx_checks.h"
#include "chain_fixture.h"
#include "ledger/loaded_chain.h"
#include "support/chains.h"

namespace vove {
namespace {

using testing::fresh_dir;
using testing::regtest_config;

struct Fixture {
    Config config;
    SyntheticChain chain;
    std::vector<Transaction> payments;  // one from each of the six coinbases
};

Fixture fixture(std::uint64_t max_transactions = 5000) {
    Config config = regtest_config(fresh_dir("mempool"));
    config.consensus.coinbase_maturity = 1;
    config.mempool.max_transactions = max_transactions;
    SyntheticChain chain = testing::quick_chain(config, 6);
    std::vector<Transaction> payments;
    for (std::size_t h = 1; h <= 6; ++h)
        payments.push_back(chain.pay(outpoint_of(chain.state().blocks[h].transactions[0], 0),
                                     testing::other_address(config), {10000 + h}, 1000)
                               .value());
    return Fixture{config, std::move(chain), std::move(payments)};
}

std::string error_of(LoadedChain& state, const Transaction& tx, const Config& config) {
    auto r = accept_to_mempool(state, tx, config);
    return r ? "" : r.error().display_chain();
}

TEST(Mempool, AcceptanceRefusals) {
    Fixture f = fixture();
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    ChainState& state = held.state;
    const Transaction& tx = f.payments[0];
    auto txid = accept_to_mempool(held, tx, f.config);
    ASSERT_TRUE(txid);
    EXPECT_EQ(*txid, compute_txid(tx));
    EXPECT_EQ(error_of(held, tx, f.config), "duplicate mempool tx");
    // A state without blocks judges at height 1 by the same rules.
    ChainState empty;
    empty.network = f.config.network.name;
    LoadedChain no_blocks = testing::loaded(empty, f.config);
    EXPECT_EQ(error_of(no_blocks, tx, f.config),
              cat("missing UTXO ", hash_to_hex(tx.inputs[0].previous_output.txid), ":0"));

    // Spending the same coin differently, and spending a mempool output.
    auto rival = f.chain.pay(tx.inputs[0].previous_output, testing::other_address(f.config), {5}, 2000).value();
    EXPECT_EQ(error_of(held, rival, f.config), "mempool double spend");
    SyntheticChain with_parent = f.chain;
    ASSERT_TRUE(with_parent.add_block({tx}));
    auto child = with_parent.pay(outpoint_of(tx, 1), testing::other_address(f.config), {5}, 2000).value();
    EXPECT_EQ(error_of(held, child, f.config), cat("missing UTXO ", hash_to_hex(compute_txid(tx)), ":1"));

    auto cheap = f.chain.pay(f.payments[1].inputs[0].previous_output, testing::other_address(f.config), {5}, 999).value();
    EXPECT_EQ(error_of(held, cheap, f.config), "fee below min relay fee");
    Config free_relay = f.config;
    free_relay.mempool.min_relay_fee_atoms = 0;
    auto gift = f.chain.pay(f.payments[1].inputs[0].previous_output, testing::other_address(f.config), {5}, 0).value();
    EXPECT_EQ(error_of(held, gift, free_relay), "");

    // Pool shares all spend the null outpoint, so the double-spend rule
    // passes them on to the pool rules (which admit a valid share without
    // a fee; tests/pools has those).
    Transaction share;
    share.version = kPoolShareTxVersion;
    share.inputs.push_back(TxIn{OutPoint::null(), {1}, 0});
    Transaction share2 = share;
    share2.inputs[0].signature_script = {2};
    EXPECT_EQ(error_of(held, share, f.config), "invalid pool share transaction");
    EXPECT_EQ(error_of(held, share2, f.config), "invalid pool share transaction");
    EXPECT_EQ(state.mempool.size(), 2u);
}

TEST(Mempool, CapacityOfZeroTakesOneAndBatchLooksAtTheLimit) {
    Fixture f = fixture(0);
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    EXPECT_EQ(mempool_limit(f.config), 1u);
    EXPECT_EQ(error_of(held, f.payments[0], f.config), "");
    EXPECT_EQ(error_of(held, f.payments[1], f.config), "mempool full");

    Fixture g = fixture(3);
    LoadedChain held_g = testing::loaded(g.chain.state(), g.config);
    ChainState& s = held_g.state;
    ASSERT_TRUE(accept_to_mempool(held_g, g.payments[0], g.config));
    // Candidate 0 is present already but still counts: 1 and 2 are admitted, 3 and 4 never looked at.
    std::vector<Transaction> candidates(g.payments.begin(), g.payments.begin() + 5);
    auto admitted = admit_mempool_batch(held_g, candidates, g.config);
    ASSERT_EQ(admitted.size(), 2u);
    EXPECT_EQ(admitted[0], g.payments[1]);
    EXPECT_EQ(admitted[1], g.payments[2]);
    EXPECT_EQ(s.mempool.size(), 3u);
}

TEST(Mempool, PriorityOrderAndReadmission) {
    Fixture f = fixture(2);
    Transaction share;
    share.version = kPoolShareTxVersion;
    share.inputs.push_back(TxIn{OutPoint::null(), {9}, 0});
    EXPECT_EQ(tx_ordering_class(feature_hooks(), f.config, share), 0u);
    EXPECT_EQ(tx_ordering_class(feature_hooks(), f.config, f.payments[0]), 16u);
    EXPECT_TRUE(tx_order_less(feature_hooks(), f.config, share, f.payments[0]));

    std::vector<Transaction> sorted = f.payments;
    std::sort(sorted.begin(), sorted.end(), [&](const Transaction& a, const Transaction& b) {
        return tx_order_less(feature_hooks(), f.config, a, b);
    });
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        EXPECT_LT(hash_to_hex(compute_txid(sorted[i])), hash_to_hex(compute_txid(sorted[i + 1])));

    // Limit 2: the two smallest keys, in key order; a repeat counts toward the limit.
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    ChainState& state = held.state;
    readmit_transactions(held, {f.payments[3], f.payments[1], f.payments[0], f.payments[2]}, f.config);
    ASSERT_EQ(state.mempool.size(), 2u);
    std::vector<Transaction> four = {f.payments[3], f.payments[1], f.payments[0], f.payments[2]};
    std::sort(four.begin(), four.end(), [&](auto& a, auto& b) { return tx_order_less(feature_hooks(), f.config, a, b); });
    EXPECT_EQ(state.mempool, (std::vector<Transaction>{four[0], four[1]}));
    readmit_transactions(held, {four[0], four[0], four[1]}, f.config);
    EXPECT_EQ(state.mempool, (std::vector<Transaction>{four[0]}));
}

// Acceptance keeps its index between calls; a mempool changed behind its
// back (replaced, emptied, reordered, trimmed, or a copy of the chain) is
// judged by what it holds now, never by the index of what it held before.
TEST(Mempool, KeptIndexFollowsTheMempoolAsItIsNow) {
    Fixture f = fixture();
    LoadedChain held = testing::loaded(f.chain.state(), f.config);
    std::vector<Transaction>& mempool = held.state.mempool;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(accept_to_mempool(held, f.payments[i], f.config));
    const auto rival_of = [&](std::size_t i) {
        return f.chain.pay(f.payments[i].inputs[0].previous_output, testing::other_address(f.config), {7}, 3000).value();
    };

    struct Case {
        const char* change;
        std::function<void()> apply;
        std::size_t offered;       // payment offered again
        const char* expected;      // its error, or "" when admitted
    };
    const std::vector<Case> cases = {
        {"replaced by one other", [&] { mempool = {f.payments[4]}; }, 0, ""},
        {"emptied", [&] { mempool.clear(); }, 4, ""},
        {"same count, other first", [&] { mempool = {f.payments[5], f.payments[1], f.payments[4]}; }, 0, ""},
        {"trimmed at the end", [&] { mempool.pop_back(); }, 0, ""},
        {"kept as it was", [] {}, 1, "duplicate mempool tx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        const std::vector<Transaction> before = mempool;
        EXPECT_EQ(error_of(held, f.payments[c.offered], f.config), c.expected);
        // Whatever the index says, the rules see the mempool as it is now.
        for (std::size_t i = 0; i < f.payments.size(); ++i) {
            const bool present = std::find(mempool.begin(), mempool.end(), f.payments[i]) != mempool.end();
            if (present) {
                EXPECT_EQ(error_of(held, rival_of(i), f.config), "mempool double spend");
            }
        }
        if (*c.expected == '\0') {
            EXPECT_EQ(mempool.size(), before.size() + 1);
        }
    }

    // A copy judges its own mempool; a block and its readmission keep the
    // index in step (what the block mined is gone, the rest still refused twice).
    LoadedChain copy = held;
    copy.state.mempool.clear();
    EXPECT_EQ(error_of(copy, f.payments[1], f.config), "");
    SyntheticChain next = f.chain;
    const Block block = next.make_block({mempool.front()}).value();
    const Transaction mined = mempool.front();
    const std::size_t count = mempool.size();
    ASSERT_TRUE(connect_block(held, block, f.config));
    EXPECT_EQ(mempool.size(), count - 1);
    EXPECT_EQ(error_of(held, mined, f.config),
              cat("missing UTXO ", hash_to_hex(mined.inputs[0].previous_output.txid), ":0"));
    EXPECT_EQ(error_of(held, mempool.back(), f.config), "duplicate mempool tx");
}

TEST(Mempool, CollectingForReadmissionAfterASwitch) {
    Fixture f = fixture();
    // Old chain: block 7 confirms payments 0 and 1. New chain: block 7 confirms payment 1 only.
    SyntheticChain old_chain = f.chain;
    ASSERT_TRUE(old_chain.add_block({f.payments[0], f.payments[1]}));
    SyntheticChain new_chain = f.chain;
    ASSERT_TRUE(new_chain.add_block({f.payments[1]}));
    ChainState old_state = old_chain.state();
    ChainState new_state = new_chain.state();
    old_state.mempool = {f.payments[2]};
    new_state.mempool = {f.payments[3], f.payments[2]};
    const auto collected = collect_transactions_to_readmit(old_state, new_state);
    EXPECT_EQ(collected, (std::vector<Transaction>{f.payments[2], f.payments[3], f.payments[0]}));

    TxidSet set;
    EXPECT_TRUE(txid_not_in_set(set, f.payments[0]));
    EXPECT_FALSE(insert_txid_into_set(set, f.payments[0]));
    EXPECT_TRUE(insert_txid_into_set(set, f.payments[0]));
    EXPECT_FALSE(txid_not_in_set(set, f.payments[0]));
    EXPECT_TRUE(tx_has_txid(compute_txid(f.payments[1]), f.payments[1]));
}

}  // namespace
}  // namespace vove
