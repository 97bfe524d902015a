#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/fee_rules.h"
#include "assets/yov_sale.h"
#include "assets/yov_units.h"
#include "ledger/address.h"

namespace vove {
namespace {

const u128 kYov = kYovUnitsPerYov;
const Address kBuyer{"rzav", Hash20{7}};
const Address kProtocol{"rzav", Hash20{9}};

Config sale_config() {
    Config c;
    c.network.name = "regtest";
    c.network.address_prefix = "rzav";
    c.yov.enabled = c.features.yov_native_coin_enabled = c.yov_swap.enabled = true;
    c.yov.protocol_address = format_address(kProtocol);
    c.yov_swap.activation_height = 1;
    c.yov_swap.marker_output_atoms = 1;
    c.yov_swap.sale_total_units = "85000000000000000000000000";
    c.yov_swap.sale_batch_units = "1000000000000000000000000";
    c.yov_swap.sale_start_price_atoms_per_yov = 1'000'000;
    c.yov_swap.sale_step_price_atoms_per_yov = 100'000;
    c.yov_swap.protocol_fee_bps = 10;
    return c;
}

std::string message_of(const auto& r) { return r ? "" : r.error().message(); }

TEST(SaleListings, SizesPricesAndReserveLock) {
    Config c = sale_config();
    c.yov_swap.sale_total_units = "1000";
    c.yov_swap.sale_batch_units = "300";
    EXPECT_EQ(yov_listing_size(c, 0, 5).value(), 300u);
    EXPECT_EQ(yov_listing_size(c, 3, 5).value(), 100u);
    EXPECT_EQ(message_of(yov_listing_size(c, 4, 5)), "invalid YOV sale listing id");
    c.yov_swap.sale_batch_units = "0";
    EXPECT_EQ(message_of(yov_listing_size(c, 0, 5)), "YOV sale batch size is zero");
    c.yov_swap.sale_batch_units = "x";
    EXPECT_EQ(message_of(yov_listing_price(c, 0)), "invalid digit found in string");
    c.yov_swap.sale_total_units = "4294967296";
    c.yov_swap.sale_batch_units = "1";
    EXPECT_EQ(message_of(yov_listing_size(c, 0, 5)), "too many YOV sale batches");

    c = sale_config();
    EXPECT_EQ(yov_listing_price(c, 3).value(), 1'300'000u);
    EXPECT_EQ(yov_listing_price(c, 84).value(), 9'400'000u);
    EXPECT_EQ(message_of(yov_listing_price(c, 85)), "invalid YOV sale listing id");
    c.network.name = "mainnet";
    EXPECT_EQ(yov_listing_size(c, 84, 16665).value(), 1'000'000 * kYov);
    EXPECT_EQ(yov_listing_size(c, 84, 16666).value(), 0u);
    EXPECT_EQ(yov_listing_size(c, 43, 16666).value(), 0u);
    EXPECT_EQ(yov_listing_size(c, 42, 16666).value(), 1'000'000 * kYov);
}

TEST(SaleListings, PriceAndFeeArithmetic) {
    const Config c = sale_config();
    EXPECT_EQ(yov_sale_price(c, 3, 4 * kYov).value(), 5'200'000u);
    EXPECT_EQ(message_of(yov_sale_price(c, 3, 0)), "YOV sale amount must be non-zero");
    EXPECT_EQ(message_of(yov_sale_price(c, 3, kYov + kYov / 2)), "YOV public sale uses whole YOV units only");
    Config huge = c;
    huge.yov_swap.sale_start_price_atoms_per_yov = ~std::uint64_t{0};
    EXPECT_EQ(message_of(yov_sale_price(huge, 0, 2 * kYov)), "YOV sale price out of range");
    EXPECT_EQ(message_of(yov_listing_price(huge, 1)), "YOV sale price overflow");
    for (auto [price, half] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {2000, 1}, {2001, 2},
                               {1'000'000, 500}, {5'200'000, 2600}, {~std::uint64_t{0}, 9223372036854776}})
        EXPECT_EQ(sale_fee_half(price), half) << price;
}

// A purchase transaction: input 0 spends the buyer's coin, output 0 is the
// record, the others pay the protocol.
struct Purchase {
    Transaction tx;
    UtxoMap coins;
};

Purchase purchase(std::uint32_t listing, u128 amount, std::uint64_t price, std::uint64_t fee,
                  std::vector<std::uint64_t> protocol_payments) {
    Purchase p;
    const std::string record = cat("YOVSWAP1|sale-buy|v1|", format_address(kBuyer), "|", listing,
                                   "|", amount, "|", price, "|", fee);
    p.tx.version = 1;
    p.tx.inputs.push_back(TxIn{OutPoint{Hash32{1}, 0}, {}, 0xffffffffu});
    p.tx.outputs.push_back(TxOut{1, Bytes(record.begin(), record.end())});
    for (auto v : protocol_payments) p.tx.outputs.push_back(TxOut{v, build_p2pkh_script(kProtocol)});
    p.coins.emplace(OutPoint{Hash32{1}, 0}, CoinRecord{TxOut{100'000'000, build_p2pkh_script(kBuyer)}, 1, false});
    return p;
}

Result<std::uint64_t> judge(const Purchase& p, YovSaleState& state, const Config& c,
                            std::uint32_t height = 10) {
    const auto buys = collect_yov_sale_buys(p.tx.outputs, "rzav");
    return validate_yov_sale_purchase(buys, p.tx, UtxoMapView(p.coins), state, height, c);
}

TEST(SalePurchase, AcceptanceAndRefusals) {
    const Config c = sale_config();
    YovSaleState state;
    // Listing 3, 4 YOV: price 5,200,000, fee 2,600 to the protocol and 2,600 to the miner.
    EXPECT_EQ(judge(purchase(3, 4 * kYov, 5'200'000, 2600, {5'202'600}), state, c).value(), 2600u);
    EXPECT_EQ(state, (YovSaleState{{3, 4 * kYov}}));
    EXPECT_EQ(yov_sale_miner_fee(c, purchase(3, 4 * kYov, 0, 0, {}).tx.outputs, 10).value(), 2600u);

    const struct {
        Purchase p;
        std::string error;
    } refused[] = {
        {purchase(3, 4 * kYov, 5'200'000, 2599, {5'202'600}), "YOV sale protocol fee mismatch"},
        {purchase(3, 4 * kYov, 5'200'001, 2600, {5'202'600}), "YOV sale price mismatch"},
        {purchase(3, 4 * kYov, 5'200'000, 2600, {5'202'599}),
         "YOV sale underpayment to protocol: need 5202600, paid 5202599"},
        {purchase(3, 0, 0, 0, {}), "YOV sale amount must be non-zero"},
        {purchase(3, kYov / 2, 0, 0, {}), "YOV public sale uses whole YOV units only"},
        {purchase(85, kYov, 0, 0, {}), "invalid YOV sale listing id"},
        {purchase(3, 1'000'000 * kYov - 3 * kYov, 0, 0, {}), "YOV sale listing has insufficient remaining YOV"},
    };
    for (const auto& r : refused) {
        YovSaleState copy = state;
        EXPECT_EQ(message_of(judge(r.p, copy, c)), r.error);
        EXPECT_EQ(copy, state) << r.error;
    }
    // The remainder of the listing exactly, paid in two outputs.
    const u128 rest = 1'000'000 * kYov - 4 * kYov;
    const std::uint64_t price = 1'300'000ull * 999'996;
    const std::uint64_t half = sale_fee_half(price);
    ASSERT_TRUE(judge(purchase(3, rest, price, half, {price / 2, price - price / 2 + half}), state, c));
    EXPECT_EQ(state.at(3), 1'000'000 * kYov);

    Purchase unauthorized = purchase(4, kYov, 1'400'000, 700, {1'400'700});
    unauthorized.coins.begin()->second.tx_out.script_pubkey = build_p2pkh_script(kProtocol);
    EXPECT_EQ(message_of(judge(unauthorized, state, c)),
              "YOV sale purchase must be authorized by a ZAV input from buyer address");
    Purchase fat_marker = purchase(4, kYov, 1'400'000, 700, {1'400'700});
    fat_marker.tx.outputs[0].value = 2;
    EXPECT_EQ(message_of(judge(fat_marker, state, c)), "YOV sale marker output must be exactly 1 atom(s)");
    Purchase twice = purchase(4, kYov, 1'400'000, 700, {1'400'700});
    twice.tx.outputs.push_back(twice.tx.outputs[0]);
    EXPECT_EQ(message_of(judge(twice, state, c)), "a transaction may buy from one YOV sale listing at a time");
    EXPECT_EQ(message_of(check_yov_sale_mempool_policy(twice.tx.outputs, c)),
              "HF106 mempool policy: one YOV public sale purchase per tx");
    Config late = c;
    late.yov_swap.activation_height = 11;
    EXPECT_EQ(message_of(judge(purchase(4, kYov, 1'400'000, 700, {1'400'700}), state, late)),
              "YOV public sale activates at block #11");
}

TEST(SalePurchase, MempoolPolicyLimits) {
    Config c = sale_config();
    auto policy = [&](u128 amount) {
        return message_of(check_yov_sale_mempool_policy(purchase(0, amount, 0, 0, {}).tx.outputs, c));
    };
    EXPECT_EQ(policy(50'000 * kYov), "");
    EXPECT_EQ(policy(50'001 * kYov),
              "HF106 mempool policy: split large YOV buys into <= 50,000 YOV per transaction; this "
              "protects miners from stale high-fee hot-potato candidates");
    // 50,000 YOV at 20,000,000 atoms: a miner half of exactly 500,000,000 passes.
    c.yov_swap.sale_start_price_atoms_per_yov = 20'000'000;
    EXPECT_EQ(policy(50'000 * kYov), "");
    c.yov_swap.sale_start_price_atoms_per_yov = 20'000'001;
    EXPECT_EQ(policy(50'000 * kYov),
              "HF106 mempool policy: YOV sale miner fee 500000025 atoms exceeds standard limit "
              "500000000; split the buy into smaller transactions");
}

}  // namespace
}  // namespace vove
