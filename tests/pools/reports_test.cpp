// The pool object and scores of the reports, and their number texts.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "pools/reports.h"

namespace vove {
namespace {

TEST(PoolReportsTest, CommissionAndShareTargetTexts) {
    const std::pair<std::uint16_t, const char*> percents[] = {
        {0, "0.00"}, {7, "0.07"}, {250, "2.50"}, {300, "3.00"}, {1234, "12.34"}, {10000, "100.00"}, {65535, "655.35"}};
    for (const auto& [bps, text] : percents) EXPECT_EQ(commission_percent_text(bps), text) << bps;

    const std::pair<const char*, const char*> bits[] = {
        {"0x1F00FFFF", "0x1f00ffff"}, {"65535", "0x0000ffff"}, {" 0x207fffff ", "0x207fffff"}, {"+1", "0x00000001"}};
    for (const auto& [in, out] : bits) EXPECT_EQ(*normalize_hex_bits(in), out) << in;
    EXPECT_EQ(normalize_hex_bits("0xnope").error().display(), "invalid digit found in string");

    Config config;
    config.pools.share_target_bits = "0x1F00FFFF";
    EXPECT_EQ(share_target_text(config), "0x1f00ffff");
    config.pools.share_target_bits = "lots";  // shown as configured, never an error
    EXPECT_EQ(share_target_text(config), "lots");
}

TEST(PoolReportsTest, PoolObjectAndScoresFromTheWindow) {
    PoolRecord pool;
    pool.pool_id.fill(0x42);
    pool.create_txid = pool.pool_id;
    pool.name = "Deep Pool";
    pool.manager_address = "rzav1manager";
    pool.capacity_slots = 2;
    pool.created_height = 11;
    pool.commission_bps = 250;
    pool.total_paid_atoms = 5'500'000'000;
    Hash32 other;
    other.fill(0x43);

    ShareWindow window;
    const auto json_of = [&] { return pool_to_json(window, pool); };
    nlohmann::json empty = json_of();
    EXPECT_EQ(empty["active_miners"], 0);
    EXPECT_EQ(empty["recent_shares"], 0);
    EXPECT_EQ(empty["open_slots"], 2);
    EXPECT_EQ(pool_scores_json(window, pool.pool_id), nlohmann::json::array());

    // Three miners in a pool of two slots (a window can hold more miners
    // than the capacity shows): open slots stop at 0.
    window.advance(10, 2, {{pool.pool_id, "c"}, {pool.pool_id, "b"}, {pool.pool_id, "a"}, {pool.pool_id, "a"},
                           {other, "z"}}, {});
    const nlohmann::json expected = {{"active_miners", 3},
                                     {"capacity_slots", 2},
                                     {"commission_bps", 250},
                                     {"commission_percent", "2.50"},
                                     {"create_txid", hash_to_hex(pool.pool_id)},
                                     {"created_height", 11},
                                     {"manager_address", "rzav1manager"},
                                     {"name", "Deep Pool"},
                                     {"open_slots", 0},
                                     {"pool_id", hash_to_hex(pool.pool_id)},
                                     {"recent_shares", 4},
                                     {"total_paid_atoms", 5'500'000'000u},
                                     {"total_paid_zav", "55"}};
    EXPECT_EQ(json_of(), expected);
    // Most shares first, equal counts by address.
    EXPECT_EQ(pool_scores_json(window, pool.pool_id),
              (nlohmann::json{{{"address", "a"}, {"shares", 2}},
                              {{"address", "b"}, {"shares", 1}},
                              {{"address", "c"}, {"shares", 1}}}));
    // Above the money limit the paid total is the plain atom count.
    pool.total_paid_atoms = 2'100'000'000'000'001u;
    EXPECT_EQ(json_of()["total_paid_zav"], "2100000000000001");
}

}  // namespace
}  // namespace vove
