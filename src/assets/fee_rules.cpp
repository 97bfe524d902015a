#include "assets/fee_rules.h"

#include "assets/infusion_state.h"
#include "assets/yov_records.h"
#include "assets/yov_sale.h"

namespace vove {

Result<std::uint64_t> melt_burn_atoms(const ChainParams& params, std::span<const TxOut> outputs,
                                      std::uint32_t height) {
    const std::string_view prefix = params.network.address_prefix;
    if (!has_infusion_action(outputs, prefix)) return std::uint64_t{0};
    if (!is_infusion_active(params, height))
        return fail(cat("ZAV/YOV infusion activates at block #",
                        initial_infusion_state(params.network_kind()).activation_height));
    const auto actions = collect_infusion_actions(outputs, prefix);
    if (actions.size() != 1)
        return fail("a transaction may contain exactly one ZAV/YOV infusion marker");
    const InfusionAction& action = actions.front().record;
    return action.is_melt() ? action.zav_atoms : std::uint64_t{0};
}

Result<std::uint64_t> yov_sale_miner_fee(const ChainParams& params, std::span<const TxOut> outputs,
                                         std::uint32_t height) {
    const std::string_view prefix = params.network.address_prefix;
    if (!has_yov_sale_buy(outputs, prefix) || !is_sale_active(params, height))
        return std::uint64_t{0};
    // Only the first purchase counts here; a second one is refused by the
    // purchase rule itself.
    const auto purchases = collect_yov_sale_buys(outputs, prefix);
    const YovSaleBuy& buy = purchases.front().record;
    const std::uint64_t price = VOVE_TRY(yov_sale_price(params, buy.listing_id, buy.amount_units));
    if (params.yov_swap.protocol_fee_bps != 10) return fail("YOV swap protocol fee must be 10 bps");
    return sale_fee_half(price);
}

}  // namespace vove
