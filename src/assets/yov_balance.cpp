#include "assets/yov_balance.h"

#include <string>

#include "assets/hooks.h"
#include "assets/yov_rules.h"
#include "config/fork_heights.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"

namespace vove {
namespace {

// Debit then credit, each on its own: a failed credit keeps its debit.
void move_units(YovLedger& ledger, std::string_view from, u128 debit, std::string_view to,
                u128 credit) {
    if (!yov_debit(ledger, from, debit)) return;
    (void)yov_credit(ledger, to, credit);
}

void apply_pending(const ChainParams& params, YovDelta& ledger, InfusionState& infusion,
                   const Transaction& tx) {
    const std::string_view prefix = params.network.address_prefix;
    const std::string& protocol = params.yov.protocol_address;
    for (const auto& [buy, vout, atoms] : collect_yov_sale_buys(tx.outputs, prefix))
        move_units(ledger, protocol, buy.amount_units, buy.buyer, buy.amount_units);
    // The YOV fee leaves the source and goes to nobody: there is no block yet.
    for (const auto& [t, vout, atoms] : collect_yov_transfers(tx.outputs, prefix)) {
        u128 debit = t.amount_units;
        if (t.fee_in_yov() && __builtin_add_overflow(t.amount_units, t.fee_units, &debit)) continue;
        move_units(ledger, t.from, debit, t.to, t.amount_units);
    }
    for (const auto& [c, vout, atoms] : collect_yov_conversions(tx.outputs, prefix)) {
        u128 debit = c.amount_units;
        if (c.fee_in_yov() && __builtin_add_overflow(c.amount_units, c.fee_units, &debit)) continue;
        move_units(ledger, c.from, debit, protocol, c.amount_units);
    }
    // An infusion or melt takes effect wholly or not at all.
    for (const auto& [action, vout, atoms] : collect_infusion_actions(tx.outputs, prefix)) {
        YovDelta trial(ledger);
        InfusionState state = infusion;
        if (!apply_infusion_action(params.network_kind(), trial, state, action)) continue;
        trial.commit_to(ledger);
        infusion = state;
    }
}

}  // namespace

YovPendingBalances::YovPendingBalances() = default;
YovPendingBalances::YovPendingBalances(YovPendingBalances&&) noexcept = default;
YovPendingBalances::~YovPendingBalances() = default;

Result<YovPendingBalances> YovPendingBalances::build(const ChainParams& params, const ChainState& chain,
                                                     const FeatureState& features) {
    YovPendingBalances view;
    view.tip_ = VOVE_TRY(YovTipLedger::at(params, features));
    InfusionState infusion = VOVE_TRY(replay_infusion_state(params, features));
    view.ledger_ = std::make_unique<YovDelta>(view.tip_->ledger());
    if (params.is_mainnet() && params.yov.enabled &&
        params.features.yov_native_coin_enabled && chain.blocks.size() == kMainnetForkHeights.infusion) {
        YovDelta trial(*view.ledger_);
        InfusionState state = infusion;
        if (apply_hf116_bootstrap(params, trial, state)) {
            trial.commit_to(*view.ledger_);
            infusion = state;
        }
    }
    for (const Transaction& tx : chain.mempool) apply_pending(params, *view.ledger_, infusion, tx);
    return view;
}

u128 YovPendingBalances::balance(std::string_view address) const { return ledger_->balance(address); }

Result<u128> yov_balance_with_mempool(const ChainParams& params, const ChainState& chain,
                                      const FeatureState& features, std::string_view address) {
    const Address parsed = VOVE_TRY(parse_address(address));
    if (parsed.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    const YovPendingBalances view = VOVE_TRY(YovPendingBalances::build(params, chain, features));
    return view.balance(address);
}

}  // namespace vove
