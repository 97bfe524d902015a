#include "assets/yov_chain_state.h"

#include "assets/yov_units.h"
#include "config/fork_heights.h"
#include "ledger/connect.h"

namespace vove {
namespace {

bool yov_switched_on(const ChainParams& params) {
    return params.yov.enabled && params.features.yov_native_coin_enabled;
}

std::string marker_value_message(std::string_view what, std::uint64_t atoms) {
    return cat(what, " marker output must be exactly ", atoms, " atom(s)");
}

// One block of the balance replay, on the raw balances.
Status advance_ledger(YovChainState& state, const Block& block, std::uint32_t h,
                      const ChainParams& params, bool pool_block, const YovPoolFeeSplit& split) {
    YovBalanceMap ledger(state.balances);
    const bool mainnet = params.is_mainnet();
    if (mainnet && h == kMainnetForkHeights.infusion)
        VOVE_CHECK(apply_hf116_bootstrap(params, ledger, state.ledger_infusion));
    if (h < params.yov.activation_height) return {};
    const std::string_view prefix = params.network.address_prefix;
    const std::span<const Transaction> txs = block.transactions;
    std::optional<std::string> payout;
    if (!pool_block) payout = coinbase_payout_address(prefix, txs);
    const std::string& protocol = params.yov.protocol_address;
    const std::uint64_t marker_atoms = params.yov.marker_output_atoms;
    u128 pool_fees = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const auto& outputs = txs[i].outputs;
        const auto buys = collect_yov_sale_buys(outputs, prefix);
        if (!buys.empty() && h < params.yov_swap.activation_height)
            return fail(cat("YOV public sale activates at block #", params.yov_swap.activation_height));
        for (const auto& [buy, vout, atoms] : buys) {
            if (atoms != params.yov_swap.marker_output_atoms)
                return fail(marker_value_message("YOV sale", params.yov_swap.marker_output_atoms));
            VOVE_CHECK(yov_debit(ledger, protocol, buy.amount_units));
            VOVE_CHECK(yov_credit(ledger, buy.buyer, buy.amount_units));
        }
        for (const auto& [transfer, vout, atoms] : collect_yov_transfers(outputs, prefix)) {
            if (atoms != marker_atoms) return fail(marker_value_message("YOV", marker_atoms));
            if (pool_block && transfer.fee_in_yov() &&
                __builtin_add_overflow(pool_fees, transfer.fee_units, &pool_fees))
                return fail("YOV fee overflow");
            VOVE_CHECK(apply_yov_transfer(ledger, transfer, payout));
        }
        const auto conversions = collect_yov_conversions(outputs, prefix);
        if (!conversions.empty() && h < params.yov.conversion_activation_height)
            return fail(cat("YOV Coin -> Token conversion activates at block #",
                            params.yov.conversion_activation_height));
        for (const auto& [conversion, vout, atoms] : conversions) {
            if (atoms != marker_atoms) return fail(marker_value_message("YOV conversion", marker_atoms));
            if (pool_block && conversion.fee_in_yov() &&
                __builtin_add_overflow(pool_fees, conversion.fee_units, &pool_fees))
                return fail("YOV conversion fee overflow");
            VOVE_CHECK(apply_yov_conversion(ledger, conversion, protocol, payout));
        }
        const auto actions = collect_infusion_actions(outputs, prefix);
        if (!actions.empty() && !(mainnet && h >= kMainnetForkHeights.infusion))
            return fail(cat("ZAV/YOV infusion activates at block #",
                            initial_infusion_state(params.network_kind()).activation_height));
        for (const auto& [action, vout, atoms] : actions) {
            if (atoms != marker_atoms) return fail(marker_value_message("ZAV/YOV infusion", marker_atoms));
            VOVE_CHECK(apply_infusion_action(params.network_kind(), ledger, state.ledger_infusion, action));
        }
    }
    if (pool_block && pool_fees != 0) {
        for (const auto& [address, units] : VOVE_TRY(split(pool_fees)))
            VOVE_CHECK(yov_credit(ledger, address, units));
    }
    return {};
}

// One block of the infusion replay: the bootstrap, then every action's
// arithmetic (balances and authorisation are the ledger's concern).
Status advance_infusion(InfusionState& state, const Block& block, std::uint32_t h,
                        const ChainParams& params) {
    if (params.is_mainnet() && h == kMainnetForkHeights.infusion) {
        state.bootstrapped = true;
        if (__builtin_add_overflow(state.lifetime_infused_yov_units, kInfusionBootstrapUnits,
                                   &state.lifetime_infused_yov_units))
            return fail("HF116 bootstrap lifetime overflow");
        if (__builtin_add_overflow(state.active_infused_yov_units, kInfusionBootstrapUnits,
                                   &state.active_infused_yov_units))
            return fail("HF116 bootstrap active overflow");
        if (__builtin_add_overflow(state.units_per_zav_atom, kInfusionBootstrapUnitsPerAtom,
                                   &state.units_per_zav_atom))
            return fail("HF116 bootstrap per-atom overflow");
    }
    if (!is_infusion_active(params, h)) return {};
    const std::uint64_t marker_atoms = params.yov.marker_output_atoms;
    for (std::size_t i = 1; i < block.transactions.size(); ++i) {
        for (const auto& [action, vout, atoms] :
             collect_infusion_actions(block.transactions[i].outputs, params.network.address_prefix)) {
            if (atoms != marker_atoms) return fail(marker_value_message("ZAV/YOV infusion", marker_atoms));
            if (action.is_melt()) VOVE_TRY(apply_melt(state, action.zav_atoms, action.min_units));
            else VOVE_TRY(apply_infuse(state, action.units));
        }
    }
    return {};
}

Status advance_sale(YovSaleState& sale, const Block& block, std::uint32_t h, const ChainParams& params) {
    if (h < params.yov_swap.activation_height) return {};
    for (std::size_t i = 1; i < block.transactions.size(); ++i) {
        for (const auto& [buy, vout, atoms] :
             collect_yov_sale_buys(block.transactions[i].outputs, params.network.address_prefix))
            VOVE_CHECK(add_sold(sale, buy.listing_id, buy.amount_units));
    }
    return {};
}

}  // namespace

YovChainState initial_yov_chain_state(const ChainParams& params) {
    YovChainState state;
    state.ledger_infusion = initial_infusion_state(params.network_kind());
    state.infusion = state.ledger_infusion;
    if (yov_switched_on(params)) state.balances.emplace(params.yov.protocol_address, kYovTotalSupplyUnits);
    return state;
}

void advance_yov_chain_state(YovChainState& state, const Block& block, std::uint32_t height,
                             const ChainParams& params, bool pool_block,
                             const YovPoolFeeSplit& split_pool_fees) {
    // With the switches off no tip ever shows balances or sales: nothing to keep.
    if (yov_switched_on(params) && !state.ledger_error) {
        if (auto s = advance_ledger(state, block, height, params, pool_block, split_pool_fees); !s)
            state.ledger_error = std::move(s).error();
    }
    if (!state.infusion_error) {
        if (auto s = advance_infusion(state.infusion, block, height, params); !s)
            state.infusion_error = std::move(s).error();
    }
    if (yov_switched_on(params) && params.yov_swap.enabled && !state.sale_error) {
        if (auto s = advance_sale(state.sale, block, height, params); !s)
            state.sale_error = std::move(s).error();
    }
}

bool yov_ledger_open(const ChainParams& params, std::uint32_t blocks) {
    const std::uint32_t tip = blocks == 0 ? 0 : blocks - 1;
    return yov_switched_on(params) && tip >= params.yov.activation_height;
}

Result<YovBalances> raw_balances_of(const YovChainState& state, const ChainParams& params,
                                    std::uint32_t blocks) {
    if (!yov_ledger_open(params, blocks)) return YovBalances{};
    if (state.ledger_error) return std::unexpected(*state.ledger_error);
    return state.balances;
}

Result<InfusionState> infusion_state_of(const YovChainState& state) {
    if (state.infusion_error) return std::unexpected(*state.infusion_error);
    return state.infusion;
}

Result<YovSaleState> sale_state_of(const YovChainState& state, const ChainParams& params) {
    if (!yov_switched_on(params) || !params.yov_swap.enabled) return YovSaleState{};
    if (state.sale_error) return std::unexpected(*state.sale_error);
    return state.sale;
}

}  // namespace vove
