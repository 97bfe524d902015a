#include "assets/yov_balance.h"

#include <string>

#include "assets/ledger_rules.h"

namespace vove {

// Pending transactions carry no YOV records yet, so the chain's balance stands.
Result<u128> yov_balance_with_mempool(const Config& config, const ChainState&,
                                      const FeatureState& features, std::string_view address) {
    const YovBalances balances = VOVE_TRY(replay_yov_balances(config, features));
    const auto it = balances.find(std::string(address));
    return it == balances.end() ? u128{0} : it->second;
}

}  // namespace vove
