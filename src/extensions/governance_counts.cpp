#include "extensions/governance_counts.h"

namespace vove {

GovernanceCounts governance_counts(const GovernanceState& state) {
    return GovernanceCounts{state.wallets.size(), state.pools.size(), state.reports.size(),
                            count_active_moderators(state.moderators)};
}

}  // namespace vove
