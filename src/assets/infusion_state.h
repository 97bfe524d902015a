#pragma once
// The ZAV/YOV infusion state of a chain: how much YOV is infused into ZAV,
// what one ZAV atom is worth in YOV units, and the ZAV burned by melts.

#include <cstdint>

#include "config/config.h"
#include "ledger/feature_state.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// Infusion exists on the main network only, from this height.
inline constexpr std::uint32_t kInfusionActivationHeight = 16777;
// The vault seeded by the protocol at activation: 42,000,000 YOV, 2 YOV per ZAV.
inline constexpr u128 kInfusionBootstrapUnits =
    static_cast<u128>(42'000'000) * static_cast<u128>(1'000'000'000'000'000'000ull);
inline constexpr u128 kInfusionBootstrapUnitsPerAtom = 20'000'000'000u;

struct InfusionState {
    u128 lifetime_infused_yov_units = 0;
    u128 active_infused_yov_units = 0;
    u128 units_per_zav_atom = 0;
    u128 bootstrap_units = 0;
    std::uint64_t melted_zav_atoms = 0;
    std::uint64_t true_max_zav_atoms = 2'100'000'000'000'000ull;
    std::uint32_t activation_height = 0xffffffffu;
    bool bootstrapped = false;
    bool operator==(const InfusionState&) const = default;
};

// Mainnet, both YOV switches on, and `height` above 16776.
bool is_hf116_active(const Config& config, std::uint32_t height);

// The infusion state of the chain whose fold is `features`.
Result<InfusionState> replay_infusion_state(const Config& config, const FeatureState& features);

}  // namespace vove
