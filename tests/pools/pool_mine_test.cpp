// pool-mine's pieces in process: the found pool block refused when the tip
// moved between search and submit, and the pool template without melts.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "mining/mine.h"
#include "pool_chain.h"
#include "pools/commands/mine_commands.h"
#include "pools/hooks.h"
#include "support/fixture_writers.h"
#include "support/run_vove.h"
#include "sync/peer_node_services.h"

namespace vove {
namespace {

using testing::must;
using testing::PoolChain;

TEST(PoolMineTest, PoolBlockFoundOnATipThatMovedIsStale) {
    PoolChain p(testing::cheap_pools());
    const Hash32 pool = p.create();
    p.next({p.share(testing::test_key(1), pool, p.tip())});
    ASSERT_TRUE(save_chain_state(p.config, p.held.state));

    StoredChain stored = must(open_stored_chain(p.config, feature_hooks()));
    const std::uint32_t parent_height = chain_tip_height(stored.loaded.state);
    const Hash32 parent_hash = chain_tip_hash(stored.loaded.state);
    const Block found = must(find_pool_block(stored.loaded, p.config, pool, 100));
    EXPECT_EQ(find_pool_block_marker(found.transactions), pool);

    // Another process connects a block while this one searched.
    p.next({});
    ASSERT_TRUE(save_chain_state(p.config, p.held.state));
    const auto chain_file = storage_paths(p.config).chain;
    const std::string before = testing::slurp(chain_file);
    const SubmitWording wording{"pool block became stale before submit", "pooled mined", " pool_id=x"};
    ::testing::internal::CaptureStdout();
    const Status status =
        submit_found_block(p.config, peer_node_services(), found, parent_height, parent_hash, stored, wording);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display_chain(),
              cat("pool block became stale before submit: local tip is #", parent_height + 1, " ",
                  hash_to_hex(chain_tip_hash(p.held.state)), ", candidate parent was #", parent_height, " ",
                  hash_to_hex(parent_hash)));
    EXPECT_EQ(testing::slurp(chain_file), before);

    // Built again on the new tip, it connects and says so.
    const Block again = must(find_pool_block(stored.loaded, p.config, pool, 100));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(submit_found_block(p.config, peer_node_services(), again, parent_height + 1,
                                   chain_tip_hash(p.held.state), stored, wording));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              cat("pooled mined height=", parent_height + 2, " hash=", hash_to_hex(hash_block_header(again.header)),
                  " pool_id=x\n"));
}

// Melts exist only on the main network from block 16777; a pool block
// leaves them (and their fees) out from there on.
TEST(PoolMineTest, PoolTemplateLeavesMeltsOut) {
    Config config = testing::cheap_pools();
    config.network.name = "mainnet";
    const std::string melter = testing::test_key(4).text;
    const auto tx_with = [](std::string_view record, std::uint8_t tag) {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{OutPoint{Hash32{tag}, 0}, {}, 0xffffffffu});
        tx.outputs.push_back(TxOut{1, Bytes(record.begin(), record.end())});
        return tx;
    };
    BlockTemplate tmpl;
    tmpl.transactions = {tx_with("plain", 1), tx_with(cat("ZAVYOV1|melt-zav|v1|", melter, "|1000|0"), 2),
                         tx_with(cat("ZAVYOV1|infuse-yov|v1|", melter, "|5"), 3)};
    tmpl.net_fees = {100, 500, 300};
    tmpl.total_fees = 900;

    const BlockTemplate before = leave_out_melts(tmpl, config, 16776);  // no melt counts yet
    EXPECT_EQ(before.transactions.size(), 3u);
    EXPECT_EQ(before.total_fees, 900u);
    const BlockTemplate after = leave_out_melts(tmpl, config, 16777);
    ASSERT_EQ(after.transactions.size(), 2u);
    EXPECT_EQ(after.transactions[0], tmpl.transactions[0]);
    EXPECT_EQ(after.transactions[1], tmpl.transactions[2]);  // an infusion burns nothing
    EXPECT_EQ(after.net_fees, (std::vector<std::uint64_t>{100, 300}));
    EXPECT_EQ(after.total_fees, 400u);
}

}  // namespace
}  // namespace vove
