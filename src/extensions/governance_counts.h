#pragma once
// The sizes of the governance state that reports show.

#include <cstdint>

#include "extensions/hooks.h"

namespace vove {

struct GovernanceCounts {
    std::uint64_t verified_wallets = 0;   // wallet verification records
    std::uint64_t verified_pools = 0;     // pool verification records
    std::uint64_t report_cases = 0;       // report records
    std::uint64_t active_moderators = 0;  // moderator candidates whose status is active
    bool operator==(const GovernanceCounts&) const = default;
};

GovernanceCounts governance_counts(const GovernanceState& state);

}  // namespace vove
