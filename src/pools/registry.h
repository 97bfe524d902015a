#pragma once
// The pool registry of a chain: every pool created by a marker output, by id.

#include <map>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// One registered pool; its fields land with the pool records.
struct PoolEntry {
    bool operator==(const PoolEntry&) const = default;
};

struct PoolRegistry {
    std::map<Hash32, PoolEntry> pools;
    bool operator==(const PoolRegistry&) const = default;
};

// The registry of the chain whose fold is `features`.
Result<PoolRegistry> replay_pool_registry(const Config& config, const FeatureState& features);

}  // namespace vove
