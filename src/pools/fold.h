#pragma once
// What the pool rules keep of the chain between blocks: the registry and the
// share window, advanced once per connected block, so a rule costs what one
// block changes instead of a rescan of the chain.

#include <optional>

#include "config/chain_params.h"
#include "ledger/feature_state.h"
#include "ledger/records.h"
#include "pools/registry.h"
#include "pools/shares.h"
#include "util/error.h"

namespace vove {

struct PoolFold {
    PoolRegistry registry;
    // The window of the next block and every share key seen so far.
    ShareWindow window;
    // A registry action that no valid block can carry (a top-up by a step
    // that is no multiple, a price that overflows) stops the registry where
    // a rebuild from genesis would stop; readers report this error. Only
    // blocks folded without their checks can bring one.
    std::optional<Error> registry_error;
    bool operator==(const PoolFold&) const = default;
};

// Folds the block at `height` into `fold` (the fold of the blocks below it).
void advance_pool_fold(PoolFold& fold, const Block& block, std::uint32_t height,
                       const ChainParams& params);

// The registry of the chain whose fold is `features`, or the error its
// replay met.
Result<PoolRegistry> replay_pool_registry(const ChainParams& params, const FeatureState& features);
// One pool of that registry without copying it (null for an unknown id).
Result<const PoolRecord*> find_pool_record(const ChainParams& params, const FeatureState& features,
                                           const Hash32& pool_id);

}  // namespace vove
