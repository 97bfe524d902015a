#pragma once
// A chain as commands and the node work on it: its state, the fold of its
// blocks and the rules that fold them (ledger/feature_hooks.h).

#include <memory>

#include "ledger/chain_state.h"
#include "ledger/feature_state.h"

namespace vove {

class FeatureHooks;
class MempoolIndex;  // ledger/mempool.cpp

// What mempool acceptance keeps of a mempool between calls (each entry's
// txid, the txid set, the spent outpoints), so that admitting one more
// transaction does not rescan the others. It describes the mempool's
// contents alone: before each use it is checked against the mempool (count,
// first and last txid) and rebuilt when they differ. A copy of a chain
// starts without one.
class MempoolIndexSlot {
public:
    MempoolIndexSlot() = default;
    MempoolIndexSlot(const MempoolIndexSlot&) noexcept {}
    MempoolIndexSlot& operator=(const MempoolIndexSlot&) noexcept {
        index.reset();
        return *this;
    }
    MempoolIndexSlot(MempoolIndexSlot&&) noexcept = default;
    MempoolIndexSlot& operator=(MempoolIndexSlot&&) noexcept = default;
    ~MempoolIndexSlot() = default;

    std::shared_ptr<MempoolIndex> index;
};

// A chain state together with the fold of its blocks and the rules that
// fold them: what connecting, mempool acceptance and templates work on. The
// node holds one of these under its chain lock; a command opens its own.
struct LoadedChain {
    const FeatureHooks* hooks = nullptr;
    ChainState state;
    FeatureState features;
    MempoolIndexSlot mempool_index{};
};

}  // namespace vove
