#include "pools/registry.h"

namespace vove {

// No pool records are folded yet: the registry of such a chain is empty.
Result<PoolRegistry> replay_pool_registry(const Config&, const FeatureState&) {
    return PoolRegistry{};
}

}  // namespace vove
