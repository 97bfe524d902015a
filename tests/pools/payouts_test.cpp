#include "config/config.h"
#include "pools/payouts.h"

#include <gtest/gtest.h>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "pool_fixture.h"
#include "pools/hooks.h"

namespace vove {
namespace {

PoolRecord pool_with(std::uint16_t bps, const std::string& manager) {
    Hash32 id;
    id.fill(0x33);
    return PoolRecord{"p", manager, id, id, 1, 8, 1, bps};
}

std::vector<u128> amounts_of(const PplnsPayout& p) {
    std::vector<u128> out;
    for (const PplnsEntry& e : p.entries) out.push_back(e.amount);
    return out;
}

TEST(PplnsTest, SplitAndLeftoverAtoms) {
    struct Case {
        u128 reward;
        std::uint16_t bps;
        ShareWindow::Weights weights;
        u128 commission;
        std::vector<u128> amounts;  // in address order
    };
    const std::vector<Case> cases = {
        {1000, 300, {{"a", 3}, {"b", 2}, {"c", 2}}, 30, {416, 277, 277}},
        {100, 0, {{"a", 1}, {"b", 1}, {"c", 1}}, 0, {34, 33, 33}},
        {100, 0, {{"a", 1}, {"b", 2}}, 0, {33, 67}},
        {5'000'000'000, 250, {{"a", 1}}, 125'000'000, {4'875'000'000}},
        {1, 0, {{"a", 1}, {"b", 1}}, 0, {1, 0}},
        {3, 0, {{"b", 1}, {"a", 1}, {"c", 0}}, 0, {2, 1}},  // zero weights drop out
    };
    for (const Case& c : cases) {
        auto p = compute_pplns_payout(pool_with(c.bps, "m"), &c.weights, c.reward);
        ASSERT_TRUE(p) << p.error().display();
        EXPECT_EQ(p->commission, c.commission);
        EXPECT_EQ(p->distributable, c.reward - c.commission);
        EXPECT_EQ(amounts_of(*p), c.amounts);
    }
    const ShareWindow::Weights none;
    EXPECT_EQ(compute_pplns_payout(pool_with(0, "m"), &none, 10).error().display(),
              "pool has no shares in PPLNS window");
    EXPECT_EQ(compute_pplns_payout(pool_with(0, "m"), nullptr, 10).error().display(),
              "pool has no shares in PPLNS window");
    const ShareWindow::Weights two = {{"a", 2}, {"b", 1}};
    const u128 huge = ~u128{0} / 2 + 1;
    EXPECT_EQ(compute_pplns_payout(pool_with(0, "m"), &two, huge).error().display(), "payout overflow");
    EXPECT_EQ(compute_pplns_payout(pool_with(3, "m"), &two, huge).error().display(), "commission overflow");
}

TEST(PplnsTest, CoinbaseOutputsManagerFirstThenMiners) {
    const Config config = testing::pool_config();
    const auto a = testing::test_key(1), b = testing::test_key(2), m = testing::test_key(3);
    const auto [first, second] = std::minmax(a.text, b.text);
    const ShareWindow::Weights weights = {{first, 3}, {second, 2}};
    auto p = compute_pplns_payout(pool_with(300, m.text), &weights, 1000);
    ASSERT_TRUE(p);
    auto outs = pool_payout_outputs(*p, config);
    ASSERT_TRUE(outs) << outs.error().display();
    ASSERT_EQ(outs->size(), 3u);
    EXPECT_EQ((*outs)[0], (TxOut{30, build_p2pkh_script(m.address)}));
    EXPECT_EQ((*outs)[1].value, 582u);
    EXPECT_EQ((*outs)[2].value, 388u);
    // The parsed addresses are kept for the next pool block, never across networks.
    EXPECT_EQ(pool_payout_outputs(*p, config), outs);
    Config other = config;
    other.network.address_prefix = "zav";
    EXPECT_EQ(pool_payout_outputs(*p, other).error().display(), "address prefix mismatch");
    // No commission, a miner whose amount is 0: no outputs for them.
    auto small = compute_pplns_payout(pool_with(0, m.text), &weights, 1);
    EXPECT_EQ(pool_payout_outputs(*small, config)->size(), 1u);
    auto nothing = compute_pplns_payout(pool_with(0, m.text), &weights, 0);
    EXPECT_EQ(pool_payout_outputs(*nothing, config).error().display(), "pool payout produced no outputs");
    ShareWindow::Weights foreign = {{testing::test_key(4, "zav").text, 1}};
    auto elsewhere = compute_pplns_payout(pool_with(0, m.text), &foreign, 10);
    EXPECT_EQ(pool_payout_outputs(*elsewhere, config).error().display(), "address prefix mismatch");
}

TEST(PplnsTest, PoolCoinbaseScriptAndItsMarker) {
    Hash32 id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes script = pool_coinbase_script(0x01020304, 5, id);
    ASSERT_EQ(script.size(), 104u);
    EXPECT_EQ(script[0], 0x04);
    EXPECT_EQ(script[4], 5);
    EXPECT_EQ(std::string(script.begin() + 12, script.begin() + 40), "/ZAV Core v1.4.8/POOLBLOCK1|");
    EXPECT_EQ(std::string(script.begin() + 40, script.end()), hash_to_hex(id));

    const auto marker_of = [](const std::string& text) {
        Transaction coinbase;
        coinbase.inputs.push_back(TxIn{OutPoint::null(), Bytes(text.begin(), text.end()), 0});
        return find_pool_block_marker(std::vector<Transaction>{coinbase});
    };
    const std::string hex = hash_to_hex(id);
    EXPECT_EQ(marker_of(std::string(script.begin(), script.end())), id);
    EXPECT_EQ(marker_of("junk POOLBLOCK1| " + to_ascii_upper(hex) + "x tail"), id);
    EXPECT_EQ(marker_of("POOLBLOCK1|" + hex.substr(1)), std::nullopt);
    EXPECT_EQ(marker_of("POOLBLOCK1|" + hex + "a"), std::nullopt);  // 65 digits
    EXPECT_EQ(marker_of("POOLBLOCK1|zz POOLBLOCK1|" + hex), std::nullopt);  // the first one decides
}

}  // namespace
}  // namespace vove
