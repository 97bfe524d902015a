#include "assets/infusion_state.h"

#include <string>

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

Status apply_hf116_bootstrap(const Config& config, YovBalances& balances, InfusionState& state) {
    if (state.bootstrapped) return {};
    state.bootstrapped = true;
    if (config.network.name != "mainnet") return {};
    const auto protocol = balances.find(config.yov.protocol_address);
    if (protocol == balances.end() || protocol->second < kInfusionBootstrapUnits)
        return fail("insufficient YOV balance");
    protocol->second -= kInfusionBootstrapUnits;
    VOVE_CHECK(add_checked(balances[std::string(kInfusionVaultAccount)], kInfusionBootstrapUnits,
                           "YOV balance overflow"));
    VOVE_CHECK(add_checked(state.lifetime_infused_yov_units, kInfusionBootstrapUnits,
                           "HF116 bootstrap lifetime overflow"));
    VOVE_CHECK(add_checked(state.active_infused_yov_units, kInfusionBootstrapUnits,
                           "HF116 bootstrap active overflow"));
    return add_checked(state.units_per_zav_atom, kInfusionBootstrapUnitsPerAtom,
                       "HF116 bootstrap per-atom overflow");
}

bool is_hf116_active(const Config& config, std::uint32_t height) {
    return config.network.name == "mainnet" && config.yov.enabled &&
           config.features.yov_native_coin_enabled && height > kInfusionActivationHeight - 1;
}

// The state of a chain without infusion records: the initial state, plus the
// protocol's bootstrap once a mainnet chain holds the activation block.
Result<InfusionState> replay_infusion_state(const Config& config, const FeatureState& features) {
    InfusionState state;
    if (config.network.name != "mainnet") return state;
    state.bootstrap_units = kInfusionBootstrapUnits;
    state.activation_height = kInfusionActivationHeight;
    if (features.blocks > kInfusionActivationHeight) {
        state.bootstrapped = true;
        state.lifetime_infused_yov_units = kInfusionBootstrapUnits;
        state.active_infused_yov_units = kInfusionBootstrapUnits;
        state.units_per_zav_atom = kInfusionBootstrapUnitsPerAtom;
    }
    return state;
}

}  // namespace vove
