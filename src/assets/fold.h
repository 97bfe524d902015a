#pragma once
// What the second-asset rules keep of the chain between blocks: their part
// of the ledger's folded feature state. Advanced once per connected block.

#include "assets/yov_chain_state.h"

namespace vove {

struct AssetFold {
    // The fold starts with the first block it takes in (the starting
    // balances depend on the configuration); an unstarted fold reads as the
    // state of a genesis-only chain.
    bool started = false;
    YovChainState yov;
    bool operator==(const AssetFold&) const = default;
};

}  // namespace vove
