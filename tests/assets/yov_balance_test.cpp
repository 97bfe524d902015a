#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "assets/hooks.h"
#include "assets/infusion_state.h"
#include "assets/yov_balance.h"
#include "assets/yov_units.h"
#include "config/fork_heights.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"

namespace vove {
namespace {

const u128 kBootstrap = kInfusionBootstrapUnits;

Config yov_config(const std::string& network) {
    Config c;
    c.network.name = network;
    c.network.address_prefix = "zav";
    c.yov.enabled = true;
    c.features.yov_native_coin_enabled = true;
    c.yov.activation_height = 5555;
    c.yov.protocol_address = format_address(Address{"zav", Hash20{4, 2}});
    return c;
}

FeatureState fold_of(std::uint32_t blocks) {
    FeatureState f;
    f.blocks = blocks;
    return f;
}

u128 balance(const YovBalances& b, const std::string& key) {
    const auto it = b.find(key);
    return it == b.end() ? 0 : it->second;
}

TEST(YovBalances, ChainWithoutRecordsHoldsTheSupplyInTheProtocolAccount) {
    Config config = yov_config("mainnet");
    const std::string protocol = config.yov.protocol_address;
    const std::string vault(kInfusionVaultAccount);
    EXPECT_TRUE(replay_yov_balances(config, fold_of(5555))->empty());  // tip 5554
    EXPECT_EQ(*replay_yov_balances(config, fold_of(5556)),
              (YovBalances{{protocol, kYovTotalSupplyUnits}}));
    // The chain holds block 16777: the bootstrap has moved to the vault.
    EXPECT_EQ(*replay_yov_balances(config, fold_of(16777)),
              (YovBalances{{protocol, kYovTotalSupplyUnits}}));
    const YovBalances after = *replay_yov_balances(config, fold_of(16778));
    EXPECT_EQ(balance(after, protocol), kYovTotalSupplyUnits - kBootstrap);
    EXPECT_EQ(balance(after, vault), kBootstrap);

    config.network.name = "testnet";
    EXPECT_EQ(*replay_yov_balances(config, fold_of(20000)),
              (YovBalances{{protocol, kYovTotalSupplyUnits}}));
    config.features.yov_native_coin_enabled = false;
    EXPECT_TRUE(replay_yov_balances(config, fold_of(20000))->empty());
}

TEST(YovBalances, Hf116BootstrapActsOnce) {
    const Config config = yov_config("mainnet");
    YovBalances ledger{{config.yov.protocol_address, kBootstrap}};
    InfusionState state;
    ASSERT_TRUE(apply_hf116_bootstrap(config, ledger, state));
    EXPECT_TRUE(state.bootstrapped);
    EXPECT_EQ(state.lifetime_infused_yov_units, kBootstrap);
    EXPECT_EQ(state.units_per_zav_atom, kInfusionBootstrapUnitsPerAtom);
    EXPECT_EQ(balance(ledger, config.yov.protocol_address), 0);
    EXPECT_TRUE(apply_hf116_bootstrap(config, ledger, state));  // already done: no change
    EXPECT_EQ(balance(ledger, std::string(kInfusionVaultAccount)), kBootstrap);

    InfusionState fresh;
    YovBalances short_ledger{{config.yov.protocol_address, kBootstrap - 1}};
    auto refused = apply_hf116_bootstrap(config, short_ledger, fresh);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_chain(), "insufficient YOV balance");

    InfusionState elsewhere;
    YovBalances empty;
    EXPECT_TRUE(apply_hf116_bootstrap(yov_config("testnet"), empty, elsewhere));
    EXPECT_TRUE(elsewhere.bootstrapped);
    EXPECT_TRUE(empty.empty());
}

TEST(YovBalances, WithMempoolChecksTheAddressAndAppliesTheNextBlocksBootstrap) {
    const Config config = yov_config("mainnet");
    ChainState chain;
    chain.blocks.resize(kMainnetForkHeights.infusion);  // tip 16776: the next block is HF116's
    const FeatureState features = fold_of(kMainnetForkHeights.infusion);
    EXPECT_EQ(*yov_balance_with_mempool(config, chain, features, config.yov.protocol_address),
              kYovTotalSupplyUnits - kBootstrap);
    const std::string other = format_address(Address{"zav", Hash20{9}});
    EXPECT_EQ(*yov_balance_with_mempool(config, chain, features, other), 0);

    chain.blocks.resize(100);
    EXPECT_EQ(*yov_balance_with_mempool(config, chain, fold_of(100), config.yov.protocol_address),
              0);  // YOV not active yet

    auto foreign = yov_balance_with_mempool(config, chain, fold_of(100),
                                            format_address(Address{"tzav", Hash20{9}}));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().display_chain(), "address prefix mismatch");
}

TEST(YovBalances, WithMempoolAppliesPendingRecordsInAdmissionOrder) {
    const Config config = yov_config("regtest");
    const std::string protocol = config.yov.protocol_address;
    const std::string a = format_address(Address{"zav", Hash20{1}});
    const std::string b = format_address(Address{"zav", Hash20{2}});
    const u128 yov = kYovUnitsPerYov;
    auto tx = [](std::vector<std::string> records) {
        Transaction t;
        for (const auto& r : records) t.outputs.push_back(TxOut{1, Bytes(r.begin(), r.end())});
        return t;
    };
    ChainState chain;
    chain.blocks.resize(6000);
    chain.mempool = {
        tx({cat("YOVSWAP1|sale-buy|v1|", a, "|0|", 10 * yov, "|1|1")}),
        tx({cat("YOV1|transfer|", a, "|", b, "|", 5 * yov, "|", yov, "|YOV")}),
        // Within A's balance alone, but not after the first transfer: skipped.
        tx({cat("YOV1|transfer|", a, "|", b, "|", 5 * yov, "|0|ZAV")}),
        tx({cat("YOV1|transfer|", a, "|", b, "|", 2 * yov, "|0|ZAV")}),
    };
    const auto view = YovPendingBalances::build(config, chain, fold_of(6000)).value();
    EXPECT_EQ(view.balance(protocol), kYovTotalSupplyUnits - 10 * yov);
    EXPECT_EQ(view.balance(a), 2 * yov);  // 10 - (5 + 1) - 2; nobody gains the fee
    EXPECT_EQ(view.balance(b), 7 * yov);
    EXPECT_EQ(*yov_balance_with_mempool(config, chain, fold_of(6000), b), 7 * yov);
    // A text that parses but is written otherwise reads 0.
    EXPECT_EQ(*yov_balance_with_mempool(config, chain, fold_of(6000), b + " "), 0);
}

}  // namespace
}  // namespace vove
