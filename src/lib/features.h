#pragma once
// The composition root of the feature rules: the one implementation of the
// ledger's feature seam, over pools, the second asset and the extensions.

#include "ledger/feature_hooks.h"

namespace vove {

// The rules every command, the node and the tests run the ledger with.
const FeatureHooks& feature_hooks();

}  // namespace vove
