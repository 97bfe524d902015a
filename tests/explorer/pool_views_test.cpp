// The pool side of the explorer on a chain connected through the pool rules:
// decoded pool records, pool-share objects, the pool list and one pool's
// PPLNS scores.

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "explorer/views.h"
#include "ledger/loaded_chain.h"
#include "pools/pool_chain.h"
#include "written.h"

namespace vove {
namespace {

using nlohmann::json;
using testing::written;

TEST(PoolViewsTest, PoolsSharesAndScores) {
    testing::PoolChain p(testing::cheap_pools());
    while (p.tip() < 9) p.next({});
    const Hash32 pool = p.create(4, 250);  // block 10
    p.next({});
    const testing::TestKey a = testing::test_key(1), b = testing::test_key(2);
    const Transaction share_a = p.share(a, pool, 10);
    p.next({share_a, p.share(b, pool, 10)});  // block 12: one share each

    const ExplorerChain chain(std::make_shared<LoadedChain>(p.held), p.config);
    const Config& c = p.config;

    // The creating transaction's marker output and a share's record.
    const Transaction& create = p.chain.state().blocks[10].transactions[1];
    const json created = written(explorer_tx_json, c, chain, create, compute_txid(create), 10);
    const auto marker = std::find_if(created["outputs"].begin(), created["outputs"].end(),
                                     [](const json& o) { return !o["pool_create"].is_null(); });
    ASSERT_NE(marker, created["outputs"].end());
    EXPECT_EQ((*marker)["pool_create"]["name"], "p");
    EXPECT_EQ((*marker)["pool_create"]["commission_bps"], 250);
    EXPECT_EQ((*marker)["pool_create"]["capacity_slots"], 4);
    EXPECT_TRUE((*marker)["pool_top_up"].is_null());
    const json share = written(explorer_tx_json, c, chain, share_a, compute_txid(share_a), 12);
    EXPECT_FALSE(share["coinbase"].get<bool>());
    EXPECT_EQ(share["pool_share"]["pool_id"], hash_to_hex(pool));
    EXPECT_EQ(share["pool_share"]["parent_height"], 10);
    EXPECT_EQ(share["inputs"][0]["pool_share"], share["pool_share"]);
    EXPECT_TRUE(share["fee_atoms"].is_null());

    auto list = explorer_pools(c, chain, {});
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ((*list)["total"], 1);
    const json& listed = (*list)["pools"][0];
    EXPECT_EQ(listed["pool_id"], hash_to_hex(pool));
    EXPECT_EQ(listed["commission_percent"], "2.50");
    EXPECT_EQ(listed["active_miners"], 2);
    EXPECT_EQ(listed["recent_shares"], 2);
    EXPECT_EQ(listed["open_slots"], 2);
    EXPECT_EQ((*explorer_pools(c, chain, {25, 1}))["pools"], json::array());

    auto one = explorer_pool(c, chain, " " + hash_to_hex(pool) + " ");
    ASSERT_TRUE(one) << one.error().display();
    const json& scores = (*one)["scores"];
    ASSERT_EQ(scores.size(), 2u);
    // Equal shares: address order.
    EXPECT_LT(scores[0]["address"].get<std::string>(), scores[1]["address"].get<std::string>());
    EXPECT_EQ(scores[0]["shares"], 1);
    EXPECT_EQ((*one)["pplns_window_blocks"], c.pools.share_window_blocks);
}

}  // namespace
}  // namespace vove
