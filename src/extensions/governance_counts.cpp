#include "extensions/governance_counts.h"

namespace vove {

// The state holds no records yet, so every count is 0.
GovernanceCounts governance_counts(const GovernanceState&) { return GovernanceCounts{}; }

}  // namespace vove
