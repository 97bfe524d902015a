#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/yov_rules.h"
#include "assets/yov_units.h"
#include "ledger/address.h"

namespace vove {
namespace {

const u128 kYov = kYovUnitsPerYov;
const Address kA{"rzav", Hash20{1}}, kB{"rzav", Hash20{2}}, kP{"rzav", Hash20{3}};
const std::string sA = format_address(kA), sB = format_address(kB), sP = format_address(kP);
const std::string kProtocol = format_address(Address{"rzav", Hash20{99}});

Config rules_config() {
    Config c;
    c.network.name = "regtest";
    c.network.address_prefix = "rzav";
    c.yov.enabled = c.features.yov_native_coin_enabled = c.yov_swap.enabled = true;
    c.yov.activation_height = 2;
    c.yov.conversion_activation_height = 3;
    c.yov.marker_output_atoms = 1;
    c.yov.protocol_address = kProtocol;
    c.yov_swap.activation_height = 2;
    c.yov_swap.marker_output_atoms = 1;
    return c;
}

std::string message_of(const auto& r) { return r ? "" : r.error().message(); }

TxOut marker(const std::string& text, std::uint64_t atoms = 1) {
    return TxOut{atoms, Bytes(text.begin(), text.end())};
}

// A transaction spending a coin of `spender` (outpoint tag `tag`), with the
// given outputs; `coins` learns the coin.
Transaction spend_from(const Address& spender, std::uint8_t tag, std::vector<TxOut> outputs, UtxoMap& coins) {
    const OutPoint op{Hash32{tag}, 0};
    coins[op] = CoinRecord{TxOut{10'000, build_p2pkh_script(spender)}, 1, false};
    return Transaction{1, {TxIn{op, {}, 0xffffffffu}}, std::move(outputs), 0};
}

TEST(CheckTxYov, TransferRulesInOrder) {
    const Config c = rules_config();
    const std::string two_yov = cat("YOV1|transfer|", sA, "|", sB, "|", 2 * kYov, "|", kYov / 2, "|YOV");
    struct Case {
        const char* name;
        Address spender;
        TxOut out;
        std::uint32_t height;
        std::string error;
    };
    const Case cases[] = {
        {"before activation", kA, marker(two_yov), 1, "YOV activates at block #2"},
        {"fat marker", kA, marker(two_yov, 2), 5, "YOV marker output must be exactly 1 atom(s)"},
        {"not authorized", kB, marker(two_yov), 5,
         "YOV transfer is not authorized by a ZAV input from the source address"},
        {"over balance", kA, marker(cat("YOV1|transfer|", sA, "|", sB, "|", 3 * kYov + 1, "|0|YOV")), 5,
         "insufficient YOV balance"},
        {"conversion too early", kA, marker(cat("YOV1|convert-token|", sA, "|0123456789abcdefXYZ|1|0|ZAV")), 2,
         "YOV Coin -> Token conversion is disabled until the Enjin bridge is live"},
        {"sale-buy marker", kA, marker(cat("YOVSWAP1|sale-buy|v1|", sA, "|0|", kYov, "|1|1"), 3), 5,
         "YOV sale marker output must be exactly 1 atom(s)"},
    };
    for (const Case& k : cases) {
        YovBalances base{{sA, 3 * kYov}};
        YovBalanceReader reader(base);
        YovDelta ledger(reader);
        UtxoMap coins;
        const Transaction tx = spend_from(k.spender, 1, {k.out}, coins);
        EXPECT_EQ(message_of(check_tx_yov(tx, ledger, UtxoMapView(coins), k.height, c, sP)), k.error) << k.name;
    }
    // The acceptance case: 2 YOV with a YOV fee of 0.5 in a block paid to P.
    YovBalances base{{sA, 3 * kYov}};
    YovBalanceReader reader(base);
    YovDelta ledger(reader);
    UtxoMap coins;
    const Transaction tx = spend_from(kA, 1, {TxOut{500, build_p2pkh_script(kB)}, marker(two_yov)}, coins);
    EXPECT_EQ(check_tx_yov(tx, ledger, UtxoMapView(coins), 5, c, sP).value(), kYov / 2);
    EXPECT_EQ(ledger.balance(sA), kYov / 2);
    EXPECT_EQ(ledger.balance(sB), 2 * kYov);
    EXPECT_EQ(ledger.balance(sP), kYov / 2);
    // No records: nothing to judge, even before activation.
    EXPECT_EQ(check_tx_yov(spend_from(kA, 2, {TxOut{1, {}}}, coins), ledger, UtxoMapView(coins), 0, c, sP).value(), 0u);
}

TEST(CheckTxYov, MainnetClosesConversionsFrom10720) {
    Config c = rules_config();
    c.network.name = "mainnet";
    YovBalances base{{sA, 3 * kYov}};
    YovBalanceReader reader(base);
    UtxoMap coins;
    const Transaction tx = spend_from(kA, 1, {marker(cat("YOV1|convert-token|", sA, "|0123456789abcdefXYZ|", kYov, "|0|ZAV"))}, coins);
    YovDelta open(reader);
    EXPECT_TRUE(check_tx_yov(tx, open, UtxoMapView(coins), 10719, c, std::nullopt));
    EXPECT_EQ(open.balance(kProtocol), kYov);
    YovDelta closed(reader);
    EXPECT_EQ(message_of(check_tx_yov(tx, closed, UtxoMapView(coins), 10720, c, std::nullopt)),
              "YOV Coin -> Token conversion is disabled until the Enjin bridge is live");
    const std::vector<Transaction> block{Transaction{}, tx};
    const InfusionState inf;
    const YovPoolFeeSplit none;
    EXPECT_EQ(message_of(check_block_yov(block, YovBlockContext{reader, inf, coins, 10720, false, none}, c)),
              "YOV Coin -> Token conversion is disabled until the Enjin bridge is live");
}

TEST(ValidateInfusionTx, RulesInOrder) {
    Config c = rules_config();
    c.network.name = "mainnet";
    const std::string melt = cat("ZAVYOV1|melt-zav|v1|", sA, "|1000|0");
    const std::string infuse = cat("ZAVYOV1|infuse-yov|v1|", sA, "|2100000000000000");
    const std::string transfer = cat("YOV1|transfer|", sA, "|", sB, "|1|0|ZAV");
    struct Case {
        const char* name;
        std::vector<TxOut> outs;
        std::uint32_t height;
        std::uint64_t input_minus_outputs;
        std::string error;
    };
    const Case cases[] = {
        {"inactive", {marker(melt)}, 16776, 1000, "ZAV/YOV infusion activates at block #16777"},
        {"two actions", {marker(melt), marker(infuse)}, 16777, 1000,
         "a transaction may contain exactly one ZAV/YOV infusion marker"},
        {"mixed", {marker(melt), marker(transfer)}, 16777, 1000,
         "ZAV/YOV infusion actions must be standalone YOV-accounting transactions"},
        {"fat marker", {marker(melt, 5)}, 16777, 1000, "ZAV/YOV infusion marker output must be exactly 1 atom(s)"},
        {"burn short", {marker(melt)}, 16777, 999,
         "ZAV melt transaction must burn the declared ZAV amount in addition to miner fee"},
        {"burn exact", {marker(melt)}, 16777, 1000, ""},
        {"infuse", {marker(infuse)}, 16777, 0, ""},
    };
    for (const Case& k : cases) {
        YovBalances base{{sA, kYov}, {std::string(kInfusionVaultAccount), kInfusionBootstrapUnits}};
        YovBalanceReader reader(base);
        YovDelta ledger(reader);
        InfusionState state = initial_infusion_state(NetworkKind::mainnet);
        state.units_per_zav_atom = kInfusionBootstrapUnitsPerAtom;
        state.active_infused_yov_units = state.lifetime_infused_yov_units = kInfusionBootstrapUnits;
        UtxoMap coins;
        const Transaction tx = spend_from(kA, 1, k.outs, coins);
        const Status s = validate_infusion_tx(tx, ledger, state, UtxoMapView(coins), k.height, c, k.input_minus_outputs);
        EXPECT_EQ(message_of(s), k.error) << k.name;
    }
    UtxoMap coins;
    YovBalances base;
    YovBalanceReader reader(base);
    YovDelta ledger(reader);
    InfusionState state = initial_infusion_state(NetworkKind::mainnet);
    EXPECT_EQ(message_of(validate_infusion_tx(spend_from(kB, 1, {marker(melt)}, coins), ledger, state,
                                              UtxoMapView(coins), 16777, c, 1000)),
              "ZAV/YOV infusion action is not authorized by a ZAV input from the source address");
}

TEST(CheckBlockYov, PoolBlockSplitsTheSummedFees) {
    const Config c = rules_config();
    YovBalances base{{sA, 10 * kYov}};
    YovBalanceReader reader(base);
    UtxoMap coins;
    const std::string t1 = cat("YOV1|transfer|", sA, "|", sB, "|", kYov, "|", kYov / 2, "|YOV");
    const std::string t2 = cat("YOV1|transfer|", sA, "|", sB, "|", kYov, "|", kYov / 4, "|yov");
    const std::vector<Transaction> block{Transaction{}, spend_from(kA, 1, {marker(t1)}, coins),
                                         spend_from(kA, 2, {marker(t2)}, coins)};
    u128 split_total = 0;
    const YovPoolFeeSplit split = [&](u128 total) -> Result<std::vector<std::pair<std::string, u128>>> {
        split_total = total;
        return std::vector<std::pair<std::string, u128>>{{sP, total}};
    };
    const InfusionState inf;
    ASSERT_TRUE(check_block_yov(block, YovBlockContext{reader, inf, coins, 5, true, split}, c));
    EXPECT_EQ(split_total, kYov / 2 + kYov / 4);
    const YovPoolFeeSplit failing = [](u128) -> Result<std::vector<std::pair<std::string, u128>>> {
        return fail("pool has no shares in PPLNS window");
    };
    EXPECT_EQ(message_of(check_block_yov(block, YovBlockContext{reader, inf, coins, 5, true, failing}, c)),
              "pool has no shares in PPLNS window");
    // Not a pool block: the coinbase has no pay-to-key output, the fees vanish and nothing is split.
    EXPECT_TRUE(check_block_yov(block, YovBlockContext{reader, inf, coins, 5, false, failing}, c));
}

}  // namespace
}  // namespace vove
