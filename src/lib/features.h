#pragma once
// The composition root of the feature rules: the one implementation of the
// ledger's feature seam, over pools, the second asset and the extensions.

#include <span>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"

namespace vove {

// The rules every command, the node and the tests run the ledger with.
const FeatureHooks& feature_hooks();

// Whether outputs carry a name registration: what the pool rule that refuses
// pool actions mixed with names is handed, for the pool commands' own check
// of a transaction before admission.
bool carries_name_registration(std::span<const TxOut> outputs, const ChainParams& params);

}  // namespace vove
