#include "extensions/ledger_rules.h"

namespace vove {

// Names, library and governance are not enforced yet: their rules pass and
// the library collector finds nothing.

Result<GovernanceState> build_governance_state(const Config&, const FeatureState&) {
    return GovernanceState{};
}

Status check_block_zns(std::span<const Transaction>, const ChainBefore&, const Config&) {
    return {};
}

Status check_block_library(const Block&, const ChainBefore&, const Config&) { return {}; }

Status check_tx_governance(const Transaction&, GovernanceState&, const YovBalances&,
                           const CoinView&, const ChainBefore&, const Config&) {
    return {};
}

Status validate_zns_tx_in_context(const Transaction&, const ChainState&, const FeatureState&,
                                  std::uint32_t, const Config&) {
    return {};
}

Status validate_library_tx_in_context(const Transaction&, const ChainState&,
                                      const FeatureState&, std::uint32_t, const Config&) {
    return {};
}

Status validate_governance_tx_in_context(const Transaction&, const ChainState&,
                                         const FeatureState&, std::uint32_t, const Config&) {
    return {};
}

std::vector<MarkerHit> collect_library_actions(std::span<const TxOut>, const Config&) {
    return {};
}

Status advance_extension_fold(FeatureState&, const Block&, const ChainBefore&, const Config&) {
    return {};
}

}  // namespace vove
