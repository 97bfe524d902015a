#include <gtest/gtest.h>

#include "config/config.h"
#include "commands/info.h"
#include "ledger/amount.h"

namespace vove {
namespace {

Config feature_config() {
    Config c;
    c.network.name = "regtest";
    c.pools.enabled = true;
    c.features.pooled_mining_enabled = false;
    c.pools.activation_height = 12;
    c.yov.enabled = true;
    c.features.yov_native_coin_enabled = true;
    c.yov.activation_height = 5;
    c.zns.enabled = true;
    c.zns.activation_height = 0;
    c.library.activation_height = 4294967295u;
    c.verified_governance.enabled = true;
    c.verified_governance.activation_height = 100;
    return c;
}

TEST(Info, FeatureStatusLine) {
    EXPECT_EQ(feature_status_line(feature_config()),
              "local address mining: create/paste enabled | pooled mining: disabled at #12 | "
              "YOV native coin: enabled at #5 | ZNS: enabled at #0 | Library: disabled at "
              "#4294967295 | Verified Governance: enabled at #100");
}

TEST(Info, ReportKeysValuesAndNextBlockRules) {
    Config config = feature_config();
    InfoFigures f;
    f.height = 99;
    f.best_block_hash = std::string(64, 'a');
    f.wallet_spendable_atoms = 150'000'000;
    f.wallet_total_atoms = 250'000'001;
    f.wallet_total_yov_units = 1'500'000'000'000'000'000ull;
    f.pools_count = 3;
    auto report = build_info_report(config, f);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->size(), 40u);
    const std::string text = report->dump(2);
    EXPECT_TRUE(text.starts_with("{\n  \"bestblockhash\": \"aaaa"));
    EXPECT_TRUE(text.ends_with("  \"zns_protocol_name\": \"\"\n}"));
    auto& r = *report;
    EXPECT_EQ(r["wallet_spendable_zav"], "1.5");
    EXPECT_EQ(r["wallet_immature_zav"], "1.00000001");
    EXPECT_EQ(r["wallet_total_zav"], "2.50000001");
    EXPECT_EQ(r["wallet_total_yov"], "1.5");
    EXPECT_EQ(r["pools_enabled"], false);
    EXPECT_EQ(r["pools_count"], 3);
    EXPECT_EQ(r["verified_governance_active"], true);  // N = 100 reaches the activation
    EXPECT_EQ(r["protocol_epoch_2_activation_height"], 4294967295u);
    EXPECT_EQ(r["protocol_epoch_2_active_next_block"], false);
    EXPECT_EQ(r["zav_yov_infusion_active"], false);
    EXPECT_TRUE(r["zav_yov_infusion"].is_null());
    EXPECT_EQ(r["next_block_expected_version"], 0);  // consensus.version elsewhere

    config.network.name = "mainnet";
    f.height = 23998;
    EXPECT_EQ((*build_info_report(config, f))["protocol_epoch_2_active_next_block"], false);
    f.height = 23999;
    r = *build_info_report(config, f);
    EXPECT_EQ(r["protocol_epoch_2_active_next_block"], true);
    EXPECT_EQ(r["next_block_expected_version"], 2);  // the next block is #24000
    EXPECT_EQ(r["zav_yov_infusion_active"], true);
    EXPECT_EQ(r["zav_yov_sale_reserve_lock_height"], 16666);
    config.features.yov_native_coin_enabled = false;
    EXPECT_EQ((*build_info_report(config, f))["zav_yov_infusion_active"], false);
}

TEST(Info, WalletFiguresAboveTheCapFail) {
    const Config config = feature_config();
    InfoFigures f;
    f.wallet_total_atoms = MAX_MONEY;
    EXPECT_TRUE(build_info_report(config, f));
    f.wallet_total_atoms = MAX_MONEY + 1;
    auto report = build_info_report(config, f);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().display_chain(), "amount exceeds MAX_MONEY");
    // Invalid UTF-8 in configured texts is replaced, never thrown.
    Config odd = config;
    odd.zns.protocol_name = "z\xc3";
    f.wallet_total_atoms = 0;
    EXPECT_NO_THROW((void)build_info_report(odd, f)->dump(2));
}

TEST(Info, InfusionStateJson) {
    InfusionState state;
    state.lifetime_infused_yov_units = kInfusionBootstrapUnits;
    state.active_infused_yov_units = kInfusionBootstrapUnits / 2;
    state.units_per_zav_atom = kInfusionBootstrapUnitsPerAtom;
    state.melted_zav_atoms = 150'000'000;
    EXPECT_EQ(infusion_state_json(state).dump(),
              "{\"active_infused_yov\":\"21000000\",\"lifetime_infused_yov\":\"42000000\","
              "\"melted_zav\":\"1.5\",\"true_max_zav\":\"21000000\","
              "\"units_per_zav_atom\":\"20000000000\",\"yov_per_zav\":\"2\"}");
    state.units_per_zav_atom = ~u128{0};
    state.true_max_zav_atoms = MAX_MONEY + 1;
    const auto json = infusion_state_json(state);
    EXPECT_EQ(json["true_max_zav"], "2100000000000001");
    EXPECT_EQ(json["yov_per_zav"], "340282366920938463463.374607431768211455");
}

}  // namespace
}  // namespace vove
