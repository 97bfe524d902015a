// The public networks fix their hard-fork heights and extension parameters in
// the program: whatever the file says, these values win.

#include "config/config.h"
#include "config/fork_heights.h"
#include "config/network_params.h"

namespace vove {
namespace {

void apply_testnet(Config& c) {
    c.library.enabled = true;
    c.library.activation_height = kTestnetForkHeights.library;
    c.yov_swap.enabled = true;
    c.yov_swap.activation_height = kTestnetForkHeights.yov_sale;
    c.verified_governance.enabled = true;
    c.verified_governance.activation_height = kTestnetForkHeights.verified_governance;
}

// On mainnet the sale, pool and library tables are fixed whole; their fixed
// values are the table defaults but for the switches, heights and the pools'
// protocol address.
void apply_mainnet(Config& c) {
    const ForkHeights& h = kMainnetForkHeights;
    c.zns.activation_height = h.zns_activation;
    c.zns.miner_split_activation_height = h.zns_miner_split;
    c.yov.activation_height = h.yov_activation;
    c.yov.conversion_activation_height = h.yov_conversion;

    c.yov_swap = default_yov_swap_settings();
    c.yov_swap.enabled = true;
    c.yov_swap.activation_height = h.yov_sale;

    c.features.pooled_mining_enabled = true;
    c.pools = default_pools_settings();
    c.pools.enabled = true;
    c.pools.activation_height = h.pools;
    c.pools.protocol_address = std::string(kMainnetPoolsProtocolAddress);

    c.library = default_library_settings();
    c.library.enabled = true;
    c.library.activation_height = h.library;

    // Governance keeps its size limits, lock and appeal windows from the file.
    const VerifiedGovernanceSettings fixed = default_verified_governance_settings();
    auto& gov = c.verified_governance;
    gov.enabled = true;
    gov.activation_height = h.verified_governance;
    gov.marker_output_atoms = fixed.marker_output_atoms;
    gov.wallet_bond_units = fixed.wallet_bond_units;
    gov.pool_bond_units = fixed.pool_bond_units;
    gov.moderator_bond_units = fixed.moderator_bond_units;
    gov.report_bond_units = fixed.report_bond_units;
    gov.appeal_bond_units = fixed.appeal_bond_units;
    gov.max_initial_slash_bps = fixed.max_initial_slash_bps;
}

}  // namespace

void apply_network_presets(Config& config) {
    switch (config.network_kind()) {
        case NetworkKind::testnet: apply_testnet(config); break;
        case NetworkKind::mainnet: apply_mainnet(config); break;
        default: break;
    }
}

}  // namespace vove
