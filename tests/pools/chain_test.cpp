// Pool rules as the ledger runs them: blocks connected through the real
// rules on a regtest chain with cheap pools, the mempool with pending
// shares, and the template.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "mining/block_template.h"
#include "pool_chain.h"
#include "pools/fold.h"
#include "pools/hooks.h"
#include "pools/records.h"
#include "support/chains.h"
#include "support/synthetic_pools.h"

namespace vove {
namespace {

using testing::cheap_pools;
using testing::must;
using testing::PoolChain;
using testing::TestKey;

TEST(PoolChainTest, ShareParentsStalenessAndDuplicates) {
    PoolChain p(cheap_pools());
    const TestKey m1 = testing::test_key(1);
    while (p.tip() < 9) p.next({});
    const Hash32 pool = p.create();  // block 10
    p.next({});                      // block 11
    const Transaction s = p.share(m1, pool, 10);

    PoolChain late = p;
    late.next({});
    EXPECT_EQ(late.refusal({s}), "stale pool share");  // block 13: 13 - 10 > 2
    EXPECT_EQ(p.refusal({p.share(m1, pool, 9)}), "pool share parent predates pool creation");
    EXPECT_EQ(p.refusal({late.share(m1, pool, 12)}), "pool share references unknown parent height");
    p.next({s});                     // block 12
    EXPECT_EQ(p.refusal({s}), "stale pool share");  // staleness is judged before duplicates
    const Transaction d = p.share(m1, pool, 12);
    p.next({d});                     // block 13
    EXPECT_EQ(p.refusal({d}), "duplicate pool share");
    // The same record with white space around a field is the same share.
    std::string text(d.inputs[0].signature_script.begin(), d.inputs[0].signature_script.end());
    text.insert(text.find('|') + 1, " ");
    Transaction padded = d;
    padded.inputs[0].signature_script = Bytes(text.begin(), text.end());
    EXPECT_EQ(p.refusal({padded}), "duplicate pool share");
}

TEST(PoolChainTest, CapacityAndOnePoolPerMinerInTheWindow) {
    PoolChain p(cheap_pools());
    const TestKey m1 = testing::test_key(1), m2 = testing::test_key(2), m3 = testing::test_key(3);
    const Hash32 a = p.create(2);
    const Hash32 b = p.create(2);
    const std::uint32_t t = p.tip();
    // Two new miners take the two slots; a third in the same block finds it full.
    EXPECT_EQ(p.refusal({p.share(m1, a, t), p.share(m2, a, t), p.share(m3, a, t)}),
              "pool is full: active miners 2/2");
    p.next({p.share(m1, a, t), p.share(m2, a, t)});
    // Known miners still get in; a miner active in A cannot share for B.
    EXPECT_EQ(p.refusal({p.share(m1, a, p.tip(), 1000)}), "");
    EXPECT_EQ(p.refusal({p.share(m1, b, p.tip())}),
              "miner address is already active in another pool during the share window");
    // Ten blocks later the window has moved past m1's share.
    for (int i = 0; i < 9; ++i) p.next({});
    EXPECT_EQ(p.refusal({p.share(m1, b, p.tip())}),
              "miner address is already active in another pool during the share window");
    p.next({});
    EXPECT_EQ(p.refusal({p.share(m1, b, p.tip())}), "");
}

TEST(PoolChainTest, MempoolSeesPendingShares) {
    PoolChain p(cheap_pools());
    const TestKey m1 = testing::test_key(1);
    const Hash32 a = p.create(2);
    const Hash32 b = p.create(2);
    const Transaction s = p.share(m1, a, p.tip());
    EXPECT_EQ(p.admit(s), "");  // no fee, no relay floor
    // The same record with white space around a field has the same key.
    Transaction padded = s;
    std::string text(s.inputs[0].signature_script.begin(), s.inputs[0].signature_script.end());
    text.insert(text.find('|') + 1, " ");
    padded.inputs[0].signature_script = Bytes(text.begin(), text.end());
    EXPECT_EQ(p.admit(padded), "duplicate pool share");
    EXPECT_EQ(p.admit(p.share(m1, b, p.tip())),
              "miner address is already active in another pool during the share window");
    // A batch (a relay, a readmission) sees the shares it admitted before:
    // of m2's shares for both pools only the first gets in, and a third
    // miner finds pool b (two slots) full after two.
    const TestKey m2 = testing::test_key(2), m3 = testing::test_key(3), m4 = testing::test_key(4);
    const std::vector<Transaction> batch{p.share(m2, a, p.tip()), p.share(m2, b, p.tip()),
                                         p.share(m3, b, p.tip()), p.share(m4, b, p.tip()),
                                         p.share(testing::test_key(5), b, p.tip())};
    const auto admitted = admit_mempool_batch(p.held, batch, p.config);
    ASSERT_EQ(admitted.size(), 3u);
    EXPECT_EQ(admitted[0], batch[0]);
    EXPECT_EQ(admitted[1], batch[2]);
    EXPECT_EQ(admitted[2], batch[3]);
    // Pooled mining off: every share and action is refused by the gate.
    Config off = p.config;
    off.pools.enabled = false;
    auto refused = accept_to_mempool(p.held, p.share(m1, a, p.tip(), 77), off);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "pooled mining is disabled on this network");
}

TEST(PoolChainTest, TemplateTakesWhatTheBlockAccepts) {
    Config c = cheap_pools();
    c.pools.max_share_txs_per_block = 2;
    PoolChain p(c);
    const Hash32 a = p.create(4);
    for (std::uint8_t k = 1; k <= 3; ++k) EXPECT_EQ(p.admit(p.share(testing::test_key(k), a, p.tip())), "");
    // Two creates past max_active_pools: each passes the mempool alone.
    p.config.pools.max_active_pools = 2;
    const Transaction c1 = p.action(pool_create_record("c1", p.manager(), 0, 2), 10'000);
    const Transaction c2 = p.action(pool_create_record("c2", p.manager(), 0, 2), 10'000);
    EXPECT_EQ(p.admit(c1), "");
    EXPECT_EQ(p.admit(c2), "");

    // A twin in the stored mempool (a damaged file, say) is taken once.
    p.held.state.mempool.push_back(p.held.state.mempool.front());

    const std::uint32_t height = p.tip() + 1;
    auto t = select_block_template_txs(p.held, p.config, height, std::nullopt);
    ASSERT_TRUE(t) << t.error().display();
    std::size_t shares = 0, creates = 0;
    for (const Transaction& tx : t->transactions) {
        shares += is_pool_share_tx(tx);
        creates += collect_pool_actions(tx.outputs, p.config);
    }
    EXPECT_EQ(shares, 2u);
    EXPECT_EQ(creates, 1u);
    auto assembled = assemble_block(p.held, p.config, height, p.chain.miner(), 0, *t,
                                    p.chain.state().blocks.back().header.time + 1);
    ASSERT_TRUE(assembled) << assembled.error().display();
    EXPECT_EQ(assembled->block.transactions.size(), 4u);  // nothing dropped by the safety net
    Block block = assembled->block;
    while (!*check_header_pow(block.header)) ++block.header.nonce;
    auto connected = p.connect(block);
    ASSERT_TRUE(connected) << connected.error().display();
    // The third share and the second create stay pending.
    EXPECT_EQ(p.held.state.mempool.size(), 1u);
}

TEST(PoolChainTest, PoolBlockPaysTheSplitOfItsWindow) {
    Config c = cheap_pools();
    PoolChain p(c);
    const TestKey m1 = testing::test_key(1), m2 = testing::test_key(2);
    const Hash32 pool = p.create(2, 300);
    {
        auto empty = synthetic_pool_block(p.chain, p.config, p.fold(), pool, {});
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().display(), "pool has no shares in PPLNS window");
    }
    const std::uint32_t t = p.tip();
    p.next({p.share(m1, pool, t), p.share(m1, pool, t, 500), p.share(m2, pool, t)});
    const Transaction pay = *p.chain.pay(p.take_coin(), testing::test_key(9).address, {5000}, 3000);
    auto block = synthetic_pool_block(p.chain, p.config, p.fold(), pool, {pay});
    ASSERT_TRUE(block) << block.error().display();
    const auto& outs = block->transactions[0].outputs;
    ASSERT_EQ(outs.size(), 3u);
    const u128 reward = p.config.consensus.initial_subsidy_atoms + 3000;
    EXPECT_EQ(outs[0].value, static_cast<std::uint64_t>(reward * 300 / 10'000));
    EXPECT_EQ(outs[0].script_pubkey, build_p2pkh_script(p.chain.miner()));
    std::uint64_t total = 0;
    for (const TxOut& o : outs) total += o.value;
    EXPECT_EQ(total, static_cast<std::uint64_t>(reward));

    // What the second asset splits a pool block's YOV fees by: the same
    // payout by address; an ordinary block's payee takes the whole reward.
    auto by_address = pool_block_payouts_by_address(p.config, p.held.features, block->transactions, reward);
    ASSERT_TRUE(by_address) << by_address.error().display();
    ASSERT_EQ(by_address->size(), 3u);
    EXPECT_TRUE(std::ranges::is_sorted(*by_address));
    Block plain = must(p.chain.make_block({}));
    EXPECT_EQ(*pool_block_payouts_by_address(p.config, p.held.features, plain.transactions, 7),
              (std::vector<std::pair<std::string, u128>>{{p.manager(), 7}}));
    plain.transactions[0].outputs[0].script_pubkey.push_back(0);
    EXPECT_TRUE(pool_block_payouts_by_address(p.config, p.held.features, plain.transactions, 7)->empty());

    Block short_paid = *block;
    --short_paid.transactions[0].outputs[1].value;
    ++short_paid.transactions[0].outputs[0].value;
    short_paid.header.merkle_root = compute_block_merkle_root(short_paid.transactions);
    while (!*check_header_pow(short_paid.header)) ++short_paid.header.nonce;
    LoadedChain copy = p.held;
    auto refused = connect_block(copy, short_paid, p.config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "pool coinbase payout mismatch");
    auto connected = p.connect(*block);
    EXPECT_TRUE(connected) << connected.error().display();
}

TEST(PoolChainTest, ManagementActionsThroughBlocks) {
    PoolChain p(cheap_pools());
    const Hash32 pool = p.create(2, 500);
    const std::string m = p.manager();
    p.next({p.action(pool_topup_record(pool, m, 2), 4'000)});
    p.next({p.action(pool_commission_record(pool, m, 200), 0)});
    p.next({p.action(pool_rename_record(pool, m, "renamed"), 0)});
    const PoolRecord* record = p.fold().registry.find(pool);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capacity_slots, 4u);
    EXPECT_EQ(record->commission_bps, 200u);
    EXPECT_EQ(record->name, "renamed");
    EXPECT_EQ(record->total_paid_atoms, 14'000u);

    EXPECT_EQ(p.refusal({p.action(pool_commission_record(pool, m, 201), 0)}),
              "pool commission can only decrease");
    EXPECT_EQ(p.refusal({p.action(pool_topup_record(pool, m, 4), 8'000)}),
              "pool capacity exceeds max_capacity_slots");
    // Paying the protocol one atom short of half the price.
    const Transaction short_paid = *synthetic_pool_action(
        p.chain, p.config, p.take_coin(), pool_topup_record(pool, m, 2), 1'999, 5'000);
    EXPECT_EQ(p.refusal({short_paid}),
              "pool top-up underpayment: need 0.00002 ZAV to protocol, paid 0.00001999 ZAV");
    // The whole chain replays to the same fold.
    LoadedChain reopened = testing::loaded(p.chain.state(), p.config);
    EXPECT_TRUE(reopened.features == p.held.features);
}

}  // namespace
}  // namespace vove
