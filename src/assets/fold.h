#pragma once
// What the second-asset rules keep of the chain between blocks: their part
// of the ledger's folded feature state. Advanced once per connected block.

#include "assets/yov_chain_state.h"
#include "assets/yov_ledger.h"
#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"

namespace vove {

// The YOV units locked per address at the tip of `features` by the features
// folded above the assets (verified governance), or the error that a lock
// exceeds the raw balance it is taken from. The assets cannot read that
// part of the fold themselves, so the composition root hands this in.
using YovLocksReader = Result<YovBalances> (*)(const YovBalances& raw, const ChainParams& params,
                                               const FeatureState& features);

struct AssetFold {
    // The fold starts with the first block it takes in (the starting
    // balances depend on the configuration); an unstarted fold reads as the
    // state of a genesis-only chain.
    bool started = false;
    YovChainState yov;
    // Set when the fold starts; none on a fold made by hand (nothing locked).
    YovLocksReader locks = nullptr;
    bool operator==(const AssetFold&) const = default;
};

}  // namespace vove
