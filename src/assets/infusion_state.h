#pragma once
// The ZAV/YOV infusion state of a chain: how much YOV is infused into ZAV,
// what one ZAV atom is worth in YOV units, and the ZAV burned by melts.

#include <cstdint>
#include <string_view>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// The vault seeded by the protocol at activation: 42,000,000 YOV, 2 YOV per ZAV.
inline constexpr u128 kInfusionBootstrapUnits =
    static_cast<u128>(42'000'000) * static_cast<u128>(1'000'000'000'000'000'000ull);
inline constexpr u128 kInfusionBootstrapUnitsPerAtom = 20'000'000'000u;
// The ledger account that holds infused YOV. No record can name it: every
// address field of a record must parse as an address.
inline constexpr std::string_view kInfusionVaultAccount = "__zav_yov_infusion_vault__";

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

// YOV units one whole ZAV is worth (units per atom times 100,000,000),
// held at the u128 top instead of wrapping.
u128 units_per_whole_zav(const InfusionState& state);

// Both YOV switches on and `height` at or past the network's HF116 height
// (mainnet only).
bool is_hf116_active(const ChainParams& params, std::uint32_t height);

// Spreads `units` over every atom of the true maximum ZAV supply; returns
// the rise of `units_per_zav_atom`. An amount that does not divide exactly is
// refused, so no remainder is ever dropped. "YOV->ZAV infusion amount must be
// non-zero", "cannot infuse YOV after all ZAV has been melted", the
// divide-exactly message, and the three overflow messages.
Result<u128> apply_infuse(InfusionState& state, u128 units);

// Burns `zav_atoms` for their YOV value; returns the payout in units.
// "ZAV melt amount must be non-zero", "ZAV melt amount exceeds current true
// max ZAV supply", "ZAV melt is unavailable because no YOV is infused into
// ZAV", "ZAV melt payout overflow", the slippage and reserve messages,
// "melted ZAV overflow". On error the state is unchanged.
Result<u128> apply_melt(InfusionState& state, std::uint64_t zav_atoms, u128 min_units);

// Whether infusion and melt records count at `height`: from the network's
// HF116 height (mainnet only) with both YOV switches on.
bool is_infusion_active(const ChainParams& params, std::uint32_t height);

// The state before any block: the bootstrap size and activation height of
// the network, nothing infused.
InfusionState initial_infusion_state(NetworkKind network);

// The infusion state of the chain whose fold is `features`.
Result<InfusionState> replay_infusion_state(const ChainParams& params, const FeatureState& features);

}  // namespace vove
