#pragma once
// The feature state of a chain: one left fold over its blocks, advanced after
// each block has passed every rule. Feature rules judge a block against the
// fold of the chain before it instead of rebuilding their registries from the
// genesis block on every call, so replaying a chain stays linear. Folding the
// same blocks from genesis again always gives an equal state and the same
// first error.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "assets/fold.h"
#include "extensions/fold.h"
#include "ledger/records.h"
#include "pools/fold.h"
#include "util/error.h"

namespace vove {

struct Config;
struct ChainState;

struct FeatureState {
    // Number of blocks folded (genesis included) and the hash of the last one.
    std::uint32_t blocks = 0;
    Hash32 tip{};
    PoolFold pools;
    AssetFold assets;
    ExtensionFold extensions;
    bool operator==(const FeatureState&) const = default;
};

// A marker record found among a transaction's outputs: its output index,
// the output's value and the record text. The priority classes of the
// mempool only ask whether a collector found any.
struct MarkerHit {
    std::uint32_t vout = 0;
    std::uint64_t output_atoms = 0;
    std::string record;
    bool operator==(const MarkerHit&) const = default;
};

// What a rule sees of the chain under a block at `height`: the blocks below
// it (heights 0 to height-1), their folded feature state and UTXO set.
struct ChainBefore {
    std::span<const Block> blocks;
    const FeatureState& features;
    const UtxoMap& utxos;
    std::uint32_t height;
};

// The fold of a chain holding only its genesis block.
FeatureState initial_feature_state(const Block& genesis);

// Advances `state` over `block`, the block at `before.height` that has passed
// every rule against `before` (whose `features` is `state` itself as it was
// on entry). On error the state may be half-advanced: callers fold a copy or
// give the state up.
Status advance_feature_state(FeatureState& state, const Block& block, const ChainBefore& before,
                             const Config& config);

// Folds every block of a chain from its genesis block, rebuilding on the way
// the UTXO set each step sees (the blocks are trusted, not checked).
Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const Config& config);

// The fold of a chain's current blocks, memoised by tip hash (and the
// configuration), so the mempool, templates and block connection share it.
Result<std::shared_ptr<const FeatureState>> feature_state_at(const ChainState& chain,
                                                             const Config& config);
// Records a fold computed elsewhere (the full replay, a connected block).
void remember_feature_state(std::shared_ptr<const FeatureState> state, const Config& config);
// Drops every memoised fold (tests, and callers that changed a Config in place).
void forget_feature_states();

}  // namespace vove
