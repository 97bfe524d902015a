#include "ledger/stored_chain.h"

namespace vove {
namespace {

const FeatureHooks& hooks_of(const StoredChain& chain) { return *chain.loaded.hooks; }

}  // namespace

Status update_chain(const Config& config, StoredChain& chain, const ChainChange& change) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    const auto on_disk = VOVE_TRY(platform::file_identity(paths.chain));
    if (!chain.identity || on_disk != chain.identity) {
        // Another process saved since this one loaded (or the file is gone):
        // the change applies to what is stored now, not to an older copy.
        // Blocks appended to the ones held are replayed alone.
        chain = VOVE_TRY(load_stored_chain_after_locked(config, hooks_of(chain), paths, chain.loaded));
    }
    VOVE_CHECK(change(chain.loaded));
    // Once the file is replaced the old identity is stale whatever happens next.
    chain.identity.reset();
    VOVE_CHECK(write_chain_json(paths.chain, chain.loaded.state));
    chain.identity = VOVE_TRY(platform::file_identity(paths.chain));
    return {};
}

Status update_held_chain(const Config& config, StoredChain& chain, const ChainMerge& merge,
                         const HeldChainChange& change, bool overwrite_unloadable) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    const auto on_disk = VOVE_TRY(platform::file_identity(paths.chain));
    if (!chain.identity || on_disk != chain.identity) {
        auto stored = load_stored_chain_after_locked(config, hooks_of(chain), paths, chain.loaded);
        if (stored) {
            merge(chain.loaded, std::move(stored->loaded));
            chain.identity = stored->identity;
        } else if (!overwrite_unloadable) {
            return fail(std::move(stored).error());
        }
    }
    if (!VOVE_TRY(change(chain.loaded))) return {};
    chain.identity.reset();
    VOVE_CHECK(write_chain_json(paths.chain, chain.loaded.state));
    chain.identity = VOVE_TRY(platform::file_identity(paths.chain));
    return {};
}

Status refresh_stored_chain(const Config& config, StoredChain& chain) {
    const StoragePaths paths = storage_paths(config);
    if (chain.identity) {
        StorageLock lock;
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        if (VOVE_TRY(platform::file_identity(paths.chain)) == chain.identity) return {};
    }
    chain = VOVE_TRY(open_stored_chain_after(config, hooks_of(chain), chain.loaded));
    return {};
}

}  // namespace vove
