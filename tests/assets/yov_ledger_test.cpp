#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/fee_rules.h"
#include "assets/yov_ledger.h"
#include "assets/yov_units.h"

namespace vove {
namespace {

const u128 kYov = kYovUnitsPerYov;
const std::string kA = format_address(Address{"zav", Hash20{1}});
const std::string kB = format_address(Address{"zav", Hash20{2}});
const std::string kP = format_address(Address{"zav", Hash20{9}});
const std::string kVault(kInfusionVaultAccount);

std::string message_of(const Status& s) { return s ? "" : s.error().message(); }

TEST(YovLedgerPrimitives, DebitCreditAndZeroEntries) {
    YovBalances map;
    YovBalanceMap ledger(map);
    EXPECT_TRUE(yov_debit(ledger, kA, 0));  // creates a zero entry
    EXPECT_EQ(map, (YovBalances{{kA, 0}}));
    EXPECT_EQ(message_of(yov_debit(ledger, kA, 1)), "insufficient YOV balance");
    ASSERT_TRUE(yov_credit(ledger, kA, ~u128{0}));
    EXPECT_EQ(message_of(yov_credit(ledger, kA, 1)), "YOV balance overflow");
    EXPECT_EQ(map.at(kA), ~u128{0});
}

TEST(YovLedgerPrimitives, DeltaLeavesItsBaseUntilCommitted) {
    YovBalances map{{kA, 10 * kYov}};
    YovBalanceReader base(map);
    YovDelta delta(base);
    ASSERT_TRUE(apply_yov_transfer(delta, YovTransfer{kA, kB, 4 * kYov, kYov, "YOV"}, kP));
    EXPECT_EQ(map, (YovBalances{{kA, 10 * kYov}}));
    EXPECT_EQ(delta.balance(kA), 5 * kYov);
    YovDelta upper(delta);  // a candidate on top of a working ledger
    ASSERT_TRUE(yov_debit(upper, kA, 5 * kYov));
    EXPECT_EQ(delta.balance(kA), 5 * kYov);
    upper.commit_to(delta);
    YovBalanceMap target(map);
    delta.commit_to(target);
    EXPECT_EQ(map, (YovBalances{{kA, 0}, {kB, 4 * kYov}, {kP, kYov}}));
}

TEST(YovTransfers, FeesByAssetAndPayout) {
    struct Case {
        const char* name;
        YovTransfer t;
        std::optional<std::string> payout;
        YovBalances want;
        std::string error;
    };
    const Case cases[] = {
        {"yov fee to payout", {kA, kB, 2 * kYov, kYov / 2, "YOV"}, kP,
         {{kA, kYov / 2}, {kB, 2 * kYov}, {kP, kYov / 2}}, ""},
        {"zav fee ignored", {kA, kB, 2 * kYov, 7, "ZAV"}, kP, {{kA, kYov}, {kB, 2 * kYov}}, ""},
        {"self transfer pays only the fee", {kA, kA, 2 * kYov, kYov, "YOV"}, kP,
         {{kA, 2 * kYov}, {kP, kYov}}, ""},
        {"no payout: fee vanishes", {kA, kB, kYov, kYov, "YOV"}, std::nullopt,
         {{kA, kYov}, {kB, kYov}}, ""},
        {"amount plus fee above balance", {kA, kB, 3 * kYov, 1, "YOV"}, kP, {}, "insufficient YOV balance"},
        {"fee overflow", {kA, kB, 1, ~u128{0}, "YOV"}, kP, {}, "YOV fee overflow"},
    };
    for (const Case& c : cases) {
        YovBalances map{{kA, 3 * kYov}};
        YovBalanceMap ledger(map);
        const Status s = apply_yov_transfer(ledger, c.t, c.payout);
        EXPECT_EQ(message_of(s), c.error) << c.name;
        if (s) {
            EXPECT_EQ(map, c.want) << c.name;
        }
    }
    YovBalances map{{kA, 3 * kYov}};
    YovBalanceMap ledger(map);
    EXPECT_EQ(message_of(apply_yov_conversion(ledger, YovConversion{kA, "b", 1, ~u128{0}, "YOV"}, kP, kB)),
              "YOV conversion fee overflow");
    ASSERT_TRUE(apply_yov_conversion(ledger, YovConversion{kA, "b", kYov, kYov, "YOV"}, kP, kB));
    EXPECT_EQ(map, (YovBalances{{kA, kYov}, {kP, kYov}, {kB, kYov}}));
}

TEST(InfusionArithmetic, InfuseDividesExactly) {
    InfusionState s = initial_infusion_state(NetworkKind::mainnet);
    const u128 step = 2'100'000'000'000'000u;  // 0.0021 YOV
    EXPECT_EQ(apply_infuse(s, step).value(), 1u);
    EXPECT_EQ(apply_infuse(s, 2'000'000'000'000'000u).error().message(),
              "YOV->ZAV infusion amount must divide exactly across the current true max ZAV atom "
              "supply; minimum/current step is 2100000000000000 YOV units (0.0021)");
    EXPECT_EQ(apply_infuse(s, 0).error().message(), "YOV->ZAV infusion amount must be non-zero");
    EXPECT_EQ(s.lifetime_infused_yov_units, step);
    EXPECT_EQ(s.active_infused_yov_units, step);
    s.true_max_zav_atoms = 0;
    EXPECT_EQ(apply_infuse(s, step).error().message(), "cannot infuse YOV after all ZAV has been melted");
}

TEST(InfusionArithmetic, MeltAfterBootstrap) {
    Config config;
    config.network.name = "mainnet";
    config.yov.protocol_address = kP;
    InfusionState s = initial_infusion_state(NetworkKind::mainnet);
    YovBalances map{{kP, kYovTotalSupplyUnits}};
    ASSERT_TRUE(apply_hf116_bootstrap(config, map, s));
    EXPECT_EQ(map.at(kVault), kInfusionBootstrapUnits);

    YovBalanceMap ledger(map);
    const InfusionAction one_zav{InfusionAction::Kind::melt, kA, 0, 100'000'000, 2 * kYov};
    InfusionAction greedy = one_zav;
    greedy.min_units = 2 * kYov + 1;
    EXPECT_EQ(message_of(apply_infusion_action(NetworkKind::mainnet, ledger, s, greedy)),
              "ZAV melt slippage check failed: payout below minimum YOV units");
    ASSERT_TRUE(apply_infusion_action(NetworkKind::mainnet, ledger, s, one_zav));
    EXPECT_EQ(map.at(kA), 2 * kYov);
    EXPECT_EQ(map.at(kVault), kInfusionBootstrapUnits - 2 * kYov);
    EXPECT_EQ(s.true_max_zav_atoms, 2'100'000'000'000'000u - 100'000'000u);
    EXPECT_EQ(s.melted_zav_atoms, 100'000'000u);
    // The next infusion steps over the new true maximum.
    EXPECT_FALSE(apply_infuse(s, 2'100'000'000'000'000u));
    EXPECT_EQ(apply_infuse(s, 2'099'999'900'000'000u).value(), 1u);

    InfusionState big = s;
    EXPECT_EQ(apply_melt(big, big.true_max_zav_atoms + 1, 0).error().message(),
              "ZAV melt amount exceeds current true max ZAV supply");
    EXPECT_EQ(big, s);  // refused melts change nothing
    // Melting the whole supply pays out exactly the active reserve.
    EXPECT_EQ(apply_melt(big, big.true_max_zav_atoms, 0).value(), s.active_infused_yov_units);
    EXPECT_EQ(big.active_infused_yov_units, 0u);
    InfusionState thin = s;
    thin.active_infused_yov_units = 2 * kYov - 1;
    EXPECT_EQ(apply_melt(thin, 100'000'000, 0).error().message(),
              "ZAV melt exceeds active infused YOV reserve");
    InfusionState empty = initial_infusion_state(NetworkKind::mainnet);
    EXPECT_EQ(apply_melt(empty, 1, 0).error().message(),
              "ZAV melt is unavailable because no YOV is infused into ZAV");
    EXPECT_EQ(apply_melt(empty, 0, 0).error().message(), "ZAV melt amount must be non-zero");
}

TEST(InfusionFees, BurnNeedsActivationAndOneAction) {
    Config config;
    config.network.name = "testnet";
    config.network.address_prefix = "zav";
    config.yov.enabled = config.features.yov_native_coin_enabled = true;
    auto out = [](std::string s) { return TxOut{1, Bytes(s.begin(), s.end())}; };
    const std::vector<TxOut> melt{out(cat("ZAVYOV1|melt-zav|v1|", kA, "|500|0"))};
    EXPECT_EQ(melt_burn_atoms(config, std::vector<TxOut>{TxOut{5, {}}}, 1).value(), 0u);
    EXPECT_EQ(melt_burn_atoms(config, melt, 20000).error().message(),
              "ZAV/YOV infusion activates at block #4294967295");
    config.network.name = "mainnet";
    EXPECT_EQ(melt_burn_atoms(config, melt, 16776).error().message(),
              "ZAV/YOV infusion activates at block #16777");
    EXPECT_EQ(melt_burn_atoms(config, melt, 16777).value(), 500u);
    const std::vector<TxOut> two{melt[0], out(cat("ZAVYOV1|infuse-yov|v1|", kA, "|5"))};
    EXPECT_EQ(melt_burn_atoms(config, two, 16777).error().message(),
              "a transaction may contain exactly one ZAV/YOV infusion marker");
    EXPECT_EQ(melt_burn_atoms(config, std::vector<TxOut>{two[1]}, 16777).value(), 0u);
}

}  // namespace
}  // namespace vove
