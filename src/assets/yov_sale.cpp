#include "assets/yov_sale.h"

#include <algorithm>
#include <limits>

#include "assets/record_authorization.h"
#include "assets/yov_units.h"
#include "config/fork_heights.h"
#include "ledger/address.h"

namespace vove {
namespace {

struct Listings {
    u128 total = 0;
    u128 batch = 0;
    std::uint32_t count = 0;
};

Result<Listings> sale_listings(const ChainParams& params, std::uint32_t listing) {
    Listings l;
    l.total = VOVE_TRY(parse_yov_units(params.yov_swap.sale_total_units));
    l.batch = VOVE_TRY(parse_yov_units(params.yov_swap.sale_batch_units));
    if (l.batch == 0) return fail("YOV sale batch size is zero");
    const u128 count = l.total / l.batch + (l.total % l.batch != 0 ? 1 : 0);
    if (count > std::numeric_limits<std::uint32_t>::max()) return fail("too many YOV sale batches");
    l.count = static_cast<std::uint32_t>(count);
    if (listing >= l.count) return fail("invalid YOV sale listing id");
    return l;
}

}  // namespace

bool is_sale_active(const ChainParams& params, std::uint32_t height) {
    return params.yov_swap.enabled && params.yov.enabled &&
           params.features.yov_native_coin_enabled && height >= params.yov_swap.activation_height;
}

Result<u128> yov_listing_size(const ChainParams& params, std::uint32_t listing, std::uint32_t height) {
    const Listings l = VOVE_TRY(sale_listings(params, listing));
    const std::uint32_t reserve_from =
        l.count > kSaleReserveListings ? l.count - kSaleReserveListings : 0;
    if (fork_active(fork_heights(params).sale_reserve_lock, height) && listing >= reserve_from)
        return u128{0};
    u128 offset = 0;
    if (__builtin_mul_overflow(static_cast<u128>(listing), l.batch, &offset))
        return fail("YOV sale batch overflow");
    if (offset >= l.total) return fail("invalid YOV sale listing id");
    return std::min(l.batch, l.total - offset);
}

Result<std::uint64_t> yov_listing_price(const ChainParams& params, std::uint32_t listing) {
    VOVE_TRY(sale_listings(params, listing));
    std::uint64_t step = 0, price = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(listing),
                               params.yov_swap.sale_step_price_atoms_per_yov, &step) ||
        __builtin_add_overflow(params.yov_swap.sale_start_price_atoms_per_yov, step, &price))
        return fail("YOV sale price overflow");
    return price;
}

Result<std::uint64_t> yov_sale_price(const ChainParams& params, std::uint32_t listing, u128 amount_units) {
    if (amount_units == 0) return fail("YOV sale amount must be non-zero");
    if (amount_units % kYovUnitsPerYov != 0) return fail("YOV public sale uses whole YOV units only");
    const std::uint64_t per = VOVE_TRY(yov_listing_price(params, listing));
    u128 price = 0;
    if (__builtin_mul_overflow(amount_units / kYovUnitsPerYov, static_cast<u128>(per), &price))
        return fail("YOV sale price overflow");
    if (price == 0 || price > std::numeric_limits<std::uint64_t>::max())
        return fail("YOV sale price out of range");
    return static_cast<std::uint64_t>(price);
}

std::uint64_t sale_fee_half(std::uint64_t price_atoms) {
    // 5 bps rounded up, in 128 bits so that no price can overflow it.
    return static_cast<std::uint64_t>((static_cast<u128>(price_atoms) * 5 + 9999) / 10000);
}

Status add_sold(YovSaleState& state, std::uint32_t listing, u128 units) {
    u128& sold = state[listing];
    u128 total = 0;
    if (__builtin_add_overflow(sold, units, &total)) return fail("YOV sale sold overflow");
    sold = total;
    return {};
}

Result<std::uint64_t> validate_yov_sale_purchase(std::span<const Collected<YovSaleBuy>> purchases,
                                                 const Transaction& tx, const CoinView& coins,
                                                 YovSaleState& state, std::uint32_t height,
                                                 const ChainParams& params) {
    if (purchases.empty()) return std::uint64_t{0};
    if (!is_sale_active(params, height))
        return fail(cat("YOV public sale activates at block #", params.yov_swap.activation_height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot buy YOV public sale listings");
    if (purchases.size() > 1) return fail("a transaction may buy from one YOV sale listing at a time");
    const auto& [buy, vout, output_atoms] = purchases.front();
    if (output_atoms != params.yov_swap.marker_output_atoms)
        return fail(cat("YOV sale marker output must be exactly ", params.yov_swap.marker_output_atoms,
                        " atom(s)"));
    const Address buyer = VOVE_TRY(parse_address(buy.buyer));
    if (buyer.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    if (!spends_from_address(tx.inputs, coins, buyer))
        return fail("YOV sale purchase must be authorized by a ZAV input from buyer address");
    if (buy.amount_units == 0) return fail("YOV sale amount must be non-zero");
    if (buy.amount_units % kYovUnitsPerYov != 0)
        return fail("YOV public sale uses whole YOV units only");
    const u128 size = VOVE_TRY(yov_listing_size(params, buy.listing_id, height));
    const auto sold_it = state.find(buy.listing_id);
    const u128 sold = sold_it == state.end() ? 0 : sold_it->second;
    const u128 remaining = sold >= size ? 0 : size - sold;
    if (buy.amount_units > remaining) return fail("YOV sale listing has insufficient remaining YOV");
    const std::uint64_t price = VOVE_TRY(yov_sale_price(params, buy.listing_id, buy.amount_units));
    if (buy.price_atoms != price) return fail("YOV sale price mismatch");
    if (params.yov_swap.protocol_fee_bps != 10) return fail("YOV swap protocol fee must be 10 bps");
    const std::uint64_t half = sale_fee_half(price);
    if (buy.protocol_fee_atoms != half) return fail("YOV sale protocol fee mismatch");
    const Address protocol =
        VOVE_TRY(parse_network_address(params.yov.protocol_address, params.network.address_prefix));
    const P2pkhScript protocol_script = p2pkh_script_for_hash(protocol.hash160);
    u128 paid = 0;
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        if (i != vout && std::ranges::equal(tx.outputs[i].script_pubkey, protocol_script))
            paid += tx.outputs[i].value;
    }
    std::uint64_t need = 0;
    if (__builtin_add_overflow(price, half, &need)) return fail("YOV sale protocol payment overflow");
    if (paid < need)
        return fail(cat("YOV sale underpayment to protocol: need ", need, ", paid ", paid));
    VOVE_CHECK(add_sold(state, buy.listing_id, buy.amount_units));
    return half;
}

Status check_yov_sale_mempool_policy(std::span<const TxOut> outputs, const ChainParams& params) {
    const auto purchases = collect_yov_sale_buys(outputs, params.network.address_prefix);
    if (purchases.empty()) return {};
    if (purchases.size() > 1) return fail("HF106 mempool policy: one YOV public sale purchase per tx");
    const auto& [buy, vout, output_atoms] = purchases.front();
    if (output_atoms != params.yov_swap.marker_output_atoms)
        return fail("HF106 mempool policy: invalid YOV sale marker output");
    if (buy.amount_units > kSalePolicyMaxUnits)
        return fail("HF106 mempool policy: split large YOV buys into <= 50,000 YOV per transaction; "
                    "this protects miners from stale high-fee hot-potato candidates");
    const std::uint64_t price = VOVE_TRY(yov_sale_price(params, buy.listing_id, buy.amount_units));
    if (params.yov_swap.protocol_fee_bps != 10) return fail("YOV swap protocol fee must be 10 bps");
    const std::uint64_t half = sale_fee_half(price);
    if (half > kSalePolicyMaxMinerFeeAtoms)
        return fail(cat("HF106 mempool policy: YOV sale miner fee ", half,
                        " atoms exceeds standard limit ", kSalePolicyMaxMinerFeeAtoms,
                        "; split the buy into smaller transactions"));
    return {};
}

}  // namespace vove
