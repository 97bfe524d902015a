#include "assets/yov_ledger.h"

namespace vove {

namespace {

u128 lookup(const YovBalances& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? 0 : it->second;
}

}  // namespace

u128 YovBalanceMap::balance(std::string_view key) const { return lookup(map_, key); }

void YovBalanceMap::set_balance(std::string_view key, u128 units) { map_[std::string(key)] = units; }

u128 YovBalanceReader::balance(std::string_view key) const {
    const u128 raw = lookup(map_, key);
    if (!locks_) return raw;
    // The locks were checked against the raw balances when the reader was made.
    const u128 locked = lookup(*locks_, key);
    return raw > locked ? raw - locked : 0;
}

u128 YovDelta::balance(std::string_view key) const {
    const auto it = changes_.find(key);
    return it == changes_.end() ? base_->balance(key) : it->second;
}

void YovDelta::set_balance(std::string_view key, u128 units) {
    const auto it = changes_.find(key);
    if (it != changes_.end()) it->second = units;
    else changes_.emplace(std::string(key), units);
}

void YovDelta::commit_to(YovLedger& target) const {
    for (const auto& [key, units] : changes_) target.set_balance(key, units);
}

Status yov_debit(YovLedger& ledger, std::string_view key, u128 units) {
    const u128 have = ledger.balance(key);
    if (have < units) return fail("insufficient YOV balance");
    ledger.set_balance(key, have - units);
    return {};
}

Status yov_credit(YovLedger& ledger, std::string_view key, u128 units) {
    u128 sum = 0;
    if (__builtin_add_overflow(ledger.balance(key), units, &sum)) return fail("YOV balance overflow");
    ledger.set_balance(key, sum);
    return {};
}

namespace {

// The shared shape of transfers and conversions: the source pays the amount
// and a YOV fee, `to` receives the amount, the payout address the fee.
Status move_with_fee(YovLedger& ledger, std::string_view from, std::string_view to, u128 amount,
                     u128 fee, bool fee_in_yov, const std::optional<std::string>& payout,
                     const char* fee_overflow) {
    u128 debit = amount;
    if (fee_in_yov && __builtin_add_overflow(amount, fee, &debit)) return fail(fee_overflow);
    VOVE_CHECK(yov_debit(ledger, from, debit));
    VOVE_CHECK(yov_credit(ledger, to, amount));
    if (fee_in_yov && fee != 0 && payout) VOVE_CHECK(yov_credit(ledger, *payout, fee));
    return {};
}

}  // namespace

Status apply_yov_transfer(YovLedger& ledger, const YovTransfer& t,
                          const std::optional<std::string>& payout) {
    return move_with_fee(ledger, t.from, t.to, t.amount_units, t.fee_units, t.fee_in_yov(), payout,
                         "YOV fee overflow");
}

Status apply_yov_conversion(YovLedger& ledger, const YovConversion& c, std::string_view protocol,
                            const std::optional<std::string>& payout) {
    return move_with_fee(ledger, c.from, protocol, c.amount_units, c.fee_units, c.fee_in_yov(),
                         payout, "YOV conversion fee overflow");
}

Status apply_infusion_action(NetworkKind network, YovLedger& ledger, InfusionState& state,
                             const InfusionAction& action) {
    if (action.is_melt()) {
        const u128 payout = VOVE_TRY(apply_melt(state, action.zav_atoms, action.min_units));
        VOVE_CHECK(yov_debit(ledger, kInfusionVaultAccount, payout));
        VOVE_CHECK(yov_credit(ledger, action.address, payout));
    } else {
        VOVE_TRY(apply_infuse(state, action.units));
        VOVE_CHECK(yov_debit(ledger, action.address, action.units));
        VOVE_CHECK(yov_credit(ledger, kInfusionVaultAccount, action.units));
    }
    if (network == NetworkKind::mainnet && state.lifetime_infused_yov_units < state.active_infused_yov_units)
        return fail("HF116 infusion accounting invariant failed");
    return {};
}

Status apply_hf116_bootstrap(const ChainParams& params, YovLedger& ledger, InfusionState& state) {
    if (state.bootstrapped) return {};
    state.bootstrapped = true;
    if (!params.is_mainnet()) return {};
    VOVE_CHECK(yov_debit(ledger, params.yov.protocol_address, kInfusionBootstrapUnits));
    VOVE_CHECK(yov_credit(ledger, kInfusionVaultAccount, kInfusionBootstrapUnits));
    u128 lifetime = 0, active = 0, per_atom = 0;
    if (__builtin_add_overflow(state.lifetime_infused_yov_units, kInfusionBootstrapUnits, &lifetime))
        return fail("HF116 bootstrap lifetime overflow");
    if (__builtin_add_overflow(state.active_infused_yov_units, kInfusionBootstrapUnits, &active))
        return fail("HF116 bootstrap active overflow");
    if (__builtin_add_overflow(state.units_per_zav_atom, kInfusionBootstrapUnitsPerAtom, &per_atom))
        return fail("HF116 bootstrap per-atom overflow");
    state.lifetime_infused_yov_units = lifetime;
    state.active_infused_yov_units = active;
    state.units_per_zav_atom = per_atom;
    return {};
}

Status apply_hf116_bootstrap(const ChainParams& params, YovBalances& balances, InfusionState& state) {
    YovBalanceMap ledger(balances);
    return apply_hf116_bootstrap(params, ledger, state);
}

}  // namespace vove
