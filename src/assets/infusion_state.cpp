#include "assets/infusion_state.h"

#include <string>

#include "assets/yov_amount.h"
#include "config/fork_heights.h"
#include "ledger/feature_hooks.h"

namespace vove {
namespace {

Status add_checked(u128& value, u128 amount, const char* overflow) {
    if (value > ~u128{0} - amount) return fail(overflow);
    value += amount;
    return {};
}

}  // namespace

u128 units_per_whole_zav(const InfusionState& state) {
    constexpr u128 kMax = ~u128{0};
    constexpr u128 kAtomsPerZav = 100'000'000;
    const u128 per_atom = state.units_per_zav_atom;
    return per_atom > kMax / kAtomsPerZav ? kMax : per_atom * kAtomsPerZav;
}

Result<u128> apply_infuse(InfusionState& state, u128 units) {
    if (units == 0) return fail("YOV->ZAV infusion amount must be non-zero");
    const u128 atoms = state.true_max_zav_atoms;
    if (atoms == 0) return fail("cannot infuse YOV after all ZAV has been melted");
    if (units % atoms != 0)
        return fail(cat("YOV->ZAV infusion amount must divide exactly across the current true max "
                        "ZAV atom supply; minimum/current step is ",
                        atoms, " YOV units (", format_yov_amount(atoms), ")"));
    const u128 per_atom = units / atoms;
    u128 per = state.units_per_zav_atom, lifetime = state.lifetime_infused_yov_units,
         active = state.active_infused_yov_units;
    VOVE_CHECK(add_checked(per, per_atom, "YOV per-ZAV-atom infusion overflow"));
    VOVE_CHECK(add_checked(lifetime, units, "YOV lifetime infusion overflow"));
    VOVE_CHECK(add_checked(active, units, "YOV active infusion overflow"));
    state.units_per_zav_atom = per;
    state.lifetime_infused_yov_units = lifetime;
    state.active_infused_yov_units = active;
    return per_atom;
}

Result<u128> apply_melt(InfusionState& state, std::uint64_t zav_atoms, u128 min_units) {
    if (zav_atoms == 0) return fail("ZAV melt amount must be non-zero");
    if (zav_atoms > state.true_max_zav_atoms)
        return fail("ZAV melt amount exceeds current true max ZAV supply");
    if (state.units_per_zav_atom == 0)
        return fail("ZAV melt is unavailable because no YOV is infused into ZAV");
    // Atoms fit in 64 bits; the product overflows 128 only when the rate is huge.
    if (state.units_per_zav_atom > ~u128{0} / zav_atoms) return fail("ZAV melt payout overflow");
    const u128 payout = state.units_per_zav_atom * zav_atoms;
    if (payout < min_units)
        return fail("ZAV melt slippage check failed: payout below minimum YOV units");
    if (payout > state.active_infused_yov_units)
        return fail("ZAV melt exceeds active infused YOV reserve");
    std::uint64_t melted = 0;
    if (__builtin_add_overflow(state.melted_zav_atoms, zav_atoms, &melted))
        return fail("melted ZAV overflow");
    state.melted_zav_atoms = melted;
    state.true_max_zav_atoms -= zav_atoms;
    state.active_infused_yov_units -= payout;
    return payout;
}

bool is_infusion_active(const ChainParams& params, std::uint32_t height) {
    return params.yov.enabled && params.features.yov_native_coin_enabled &&
           fork_active(fork_heights(params).infusion, height);
}

InfusionState initial_infusion_state(NetworkKind network) {
    InfusionState state;
    if (network == NetworkKind::mainnet) {
        state.bootstrap_units = kInfusionBootstrapUnits;
        state.activation_height = kMainnetForkHeights.infusion;
    }
    return state;
}

bool is_hf116_active(const ChainParams& params, std::uint32_t height) {
    return params.yov.enabled && params.features.yov_native_coin_enabled &&
           fork_active(fork_heights(params).infusion, height);
}

}  // namespace vove
