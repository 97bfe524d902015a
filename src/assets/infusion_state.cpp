#include "assets/infusion_state.h"

namespace vove {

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
