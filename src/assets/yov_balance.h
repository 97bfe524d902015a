#pragma once
// One address's YOV balance as the wallet sees it: the chain's balance with
// the pending mempool transactions applied.

#include <string_view>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

struct ChainState;

// `features` is the fold of `chain`'s blocks.
Result<u128> yov_balance_with_mempool(const Config& config, const ChainState& chain,
                                      const FeatureState& features, std::string_view address);

}  // namespace vove
