#pragma once
// The verified-governance settings the tests, the benchmarks and the fuzz
// harness build on: small size limits so that a test reaches them with
// short records, and switched on from block 1 with one-atom markers unless
// a caller only parses records.

#include <cstdint>
#include <string>

#include "config/chain_params.h"

namespace vove::testing {

struct GovernanceTestValues {
    bool enabled = true;  // with a one-atom marker; off leaves both at zero
    std::uint32_t activation_height = 1;
    std::string moderator_bond_units{};
    std::uint32_t min_lock_blocks = 0;
    std::uint32_t appeal_window_blocks = 0;
    std::uint64_t max_display_name_bytes = 8;
    std::uint64_t max_ref_bytes = 16;  // avatar and evidence references
    std::uint32_t max_avatar_bytes = 1000;
};

inline VerifiedGovernanceSettings governance_settings(const GovernanceTestValues& v = {}) {
    VerifiedGovernanceSettings g;
    if (v.enabled) {
        g.enabled = true;
        g.activation_height = v.activation_height;
        g.marker_output_atoms = 1;
    }
    g.moderator_bond_units = v.moderator_bond_units;
    g.min_lock_blocks = v.min_lock_blocks;
    g.appeal_window_blocks = v.appeal_window_blocks;
    g.max_display_name_bytes = v.max_display_name_bytes;
    g.max_avatar_ref_bytes = v.max_ref_bytes;
    g.max_evidence_ref_bytes = v.max_ref_bytes;
    g.max_avatar_bytes = v.max_avatar_bytes;
    return g;
}

}  // namespace vove::testing
