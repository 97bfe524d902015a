#include "assets/yov_rules.h"

#include <algorithm>

#include "assets/record_authorization.h"
#include "config/fork_heights.h"
#include "ledger/address.h"
#include "ledger/connect.h"

namespace vove {
namespace {

constexpr std::string_view kConversionClosed =
    "YOV Coin -> Token conversion is disabled until the Enjin bridge is live";

bool yov_active(const ChainParams& params, std::uint32_t height) {
    return params.yov.enabled && params.features.yov_native_coin_enabled &&
           height >= params.yov.activation_height;
}

Result<Address> network_address(std::string_view text, const ChainParams& params) {
    Address address = VOVE_TRY(parse_address(text));
    if (address.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    return address;
}

std::string marker_value_message(std::string_view what, std::uint64_t atoms) {
    return cat(what, " marker output must be exactly ", atoms, " atom(s)");
}

}  // namespace

Result<u128> check_tx_yov(const Transaction& tx, YovLedger& ledger, const CoinView& coins,
                          std::uint32_t height, const ChainParams& params,
                          const std::optional<std::string>& payout) {
    const std::string_view prefix = params.network.address_prefix;
    const auto transfers = collect_yov_transfers(tx.outputs, prefix);
    const auto conversions = collect_yov_conversions(tx.outputs, prefix);
    const auto buys = collect_yov_sale_buys(tx.outputs, prefix);
    if (transfers.empty() && conversions.empty() && buys.empty()) return u128{0};
    if (!yov_active(params, height))
        return fail(cat("YOV activates at block #", params.yov.activation_height));
    const std::uint64_t marker_atoms = params.yov.marker_output_atoms;
    u128 fees = 0;
    for (const auto& [t, vout, atoms] : transfers) {
        if (atoms != marker_atoms) return fail(marker_value_message("YOV", marker_atoms));
        const Address from = VOVE_TRY(network_address(t.from, params));
        VOVE_TRY(network_address(t.to, params));
        if (!spends_from_address(tx.inputs, coins, from))
            return fail("YOV transfer is not authorized by a ZAV input from the source address");
        if (t.fee_in_yov() && __builtin_add_overflow(fees, t.fee_units, &fees))
            return fail("YOV fee overflow");
        VOVE_CHECK(apply_yov_transfer(ledger, t, payout));
    }
    if (!conversions.empty() && height < params.yov.conversion_activation_height)
        return fail(std::string(kConversionClosed));
    for (const auto& [c, vout, atoms] : conversions) {
        if (fork_active(fork_heights(params).yov_conversion_closed, height))
            return fail(std::string(kConversionClosed));
        if (atoms != marker_atoms) return fail(marker_value_message("YOV conversion", marker_atoms));
        const Address from = VOVE_TRY(network_address(c.from, params));
        if (!spends_from_address(tx.inputs, coins, from))
            return fail("YOV conversion is not authorized by a ZAV input from the source address");
        if (c.fee_in_yov() && __builtin_add_overflow(fees, c.fee_units, &fees))
            return fail("YOV conversion fee overflow");
        VOVE_CHECK(apply_yov_conversion(ledger, c, params.yov.protocol_address, payout));
    }
    if (!buys.empty() &&
        !(params.yov_swap.enabled && height >= params.yov_swap.activation_height))
        return fail(cat("YOV public sale activates at block #", params.yov_swap.activation_height));
    for (const auto& [buy, vout, atoms] : buys) {
        if (atoms != params.yov_swap.marker_output_atoms)
            return fail(marker_value_message("YOV sale", params.yov_swap.marker_output_atoms));
        VOVE_CHECK(yov_debit(ledger, params.yov.protocol_address, buy.amount_units));
        VOVE_CHECK(yov_credit(ledger, buy.buyer, buy.amount_units));
    }
    return fees;
}

Status validate_infusion_tx(const Transaction& tx, YovLedger& ledger, InfusionState& state,
                            const CoinView& coins, std::uint32_t height, const ChainParams& params,
                            std::optional<std::uint64_t> known_fee) {
    const std::string_view prefix = params.network.address_prefix;
    if (!has_infusion_action(tx.outputs, prefix)) return {};
    if (!is_infusion_active(params, height))
        return fail(cat("ZAV/YOV infusion activates at block #",
                        initial_infusion_state(params.network_kind()).activation_height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot contain ZAV/YOV infusion actions");
    const auto actions = collect_infusion_actions(tx.outputs, prefix);
    if (actions.size() > 1)
        return fail("a transaction may contain exactly one ZAV/YOV infusion marker");
    if (has_yov_transfer_or_conversion(tx.outputs, prefix) || has_yov_sale_buy(tx.outputs, prefix))
        return fail("ZAV/YOV infusion actions must be standalone YOV-accounting transactions");
    const auto& [action, vout, atoms] = actions.front();
    if (atoms != params.yov.marker_output_atoms)
        return fail(marker_value_message("ZAV/YOV infusion", params.yov.marker_output_atoms));
    const Address address = VOVE_TRY(network_address(action.address, params));
    if (!spends_from_address(tx.inputs, coins, address))
        return fail("ZAV/YOV infusion action is not authorized by a ZAV input from the source address");
    if (action.is_melt()) {
        const std::uint64_t fee =
            known_fee ? *known_fee : VOVE_TRY(check_tx_inputs(tx, coins, height, params));
        if (fee < action.zav_atoms)
            return fail("ZAV melt transaction must burn the declared ZAV amount in addition to miner fee");
    }
    return apply_infusion_action(params.network_kind(), ledger, state, action);
}

Status bootstrap_for_next_block(const ChainParams& params, YovLedger& ledger, InfusionState& state,
                                std::uint32_t height) {
    // The tip is the block below `height`: only the HF116 block itself is judged
    // on a tip whose ledger has not seen the bootstrap yet.
    if (!params.is_mainnet() || !params.yov.enabled ||
        !params.features.yov_native_coin_enabled || height != kMainnetForkHeights.infusion)
        return {};
    return apply_hf116_bootstrap(params, ledger, state);
}

Status check_block_yov(std::span<const Transaction> txs, const YovBlockContext& context,
                       const ChainParams& params) {
    const std::uint32_t h = context.height;
    const bool active = yov_active(params, h);
    const bool conversions_open = params.yov.enabled && params.features.yov_native_coin_enabled &&
                                  h >= params.yov.conversion_activation_height;
    if (txs.size() < 2) return {};
    const std::string_view prefix = params.network.address_prefix;
    // A block without records moves no YOV: skip the working copies.
    const bool any_records = std::ranges::any_of(txs.subspan(1), [&](const Transaction& tx) {
        return has_yov_transfer_or_conversion(tx.outputs, prefix) ||
               has_yov_sale_buy(tx.outputs, prefix) || has_infusion_action(tx.outputs, prefix);
    });
    if (!any_records) return {};
    YovDelta ledger(context.ledger);
    InfusionState infusion = context.infusion;
    UtxoOverlay coins(context.coins);
    std::optional<std::string> payout;
    if (!context.pool_block) payout = coinbase_payout_address(params.network.address_prefix, txs);
    u128 pool_fees = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const Transaction& tx = txs[i];
        const bool moves_yov = has_yov_transfer_or_conversion(tx.outputs, prefix);
        if (!active && moves_yov) return fail(cat("YOV activates at block #", params.yov.activation_height));
        if (moves_yov && !collect_yov_conversions(tx.outputs, prefix).empty() &&
            (!conversions_open ||
             fork_active(fork_heights(params).yov_conversion_closed, h)))
            return fail(std::string(kConversionClosed));
        const u128 fee = VOVE_TRY(check_tx_yov(tx, ledger, coins, h, params, payout));
        VOVE_CHECK(validate_infusion_tx(tx, ledger, infusion, coins, h, params));
        if (context.pool_block && __builtin_add_overflow(pool_fees, fee, &pool_fees))
            return fail("YOV block fee overflow");
        VOVE_CHECK(coins.apply(tx, h, false));
    }
    if (context.pool_block && pool_fees != 0) {
        for (const auto& [address, units] : VOVE_TRY(context.split_pool_fees(pool_fees)))
            VOVE_CHECK(yov_credit(ledger, address, units));
    }
    return {};
}

Status check_block_yov_sale(std::span<const Transaction> txs, const YovSaleState& sale,
                            const UtxoMap& coins, std::uint32_t height, const ChainParams& params) {
    const std::string_view prefix = params.network.address_prefix;
    if (std::ranges::none_of(txs.subspan(std::min<std::size_t>(1, txs.size())),
                             [&](const Transaction& tx) { return has_yov_sale_buy(tx.outputs, prefix); }))
        return {};
    YovSaleState state = sale;
    UtxoOverlay working(coins);
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const Transaction& tx = txs[i];
        if (has_yov_sale_buy(tx.outputs, prefix)) {
            const auto buys = collect_yov_sale_buys(tx.outputs, prefix);
            VOVE_TRY(validate_yov_sale_purchase(buys, tx, working, state, height, params));
        }
        VOVE_CHECK(working.apply(tx, height, false));
    }
    return {};
}

}  // namespace vove
