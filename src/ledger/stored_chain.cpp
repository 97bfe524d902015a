#include "ledger/stored_chain.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ledger/chain_draft.h"
#include "ledger/chain_json_write.h"
#include "ledger/validated_chain.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vove {
namespace {

const FeatureHooks& hooks_of(const StoredChain& chain) { return *chain.loaded.hooks; }

}  // namespace

Status update_chain(const ChainParams& params, StoredChain& chain, const ChainChange& change,
                    ChainJsonDraft* draft) {
    auto saved = update_chain_if(
        params, chain,
        [&](LoadedChain& current) -> Result<bool> {
            VOVE_CHECK(change(current));
            return true;
        },
        draft);
    if (!saved) return fail(std::move(saved).error());
    return {};
}

Result<bool> update_chain_if(const ChainParams& params, StoredChain& chain, const ChainEdit& edit,
                             ChainJsonDraft* draft) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(params);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    const auto on_disk = VOVE_TRY(platform::file_identity(paths.chain));
    if (!chain.identity || on_disk != chain.identity) {
        // Another process saved since this one loaded (or the file is gone):
        // the change applies to what is stored now, not to an older copy.
        // Blocks appended to the ones held are replayed alone.
        const bool validated = chain.validated;
        chain = VOVE_TRY(load_stored_chain_after_locked(params, hooks_of(chain), paths, chain.loaded));
        // On a validated base the blocks added since were replayed: still validated.
        chain.validated = validated || chain.validated;
    }
    if (!VOVE_TRY(edit(chain.loaded))) return false;
    // Once the file is replaced the old identity is stale whatever happens next.
    chain.identity.reset();
    // The replaced file is freed while the validated files are written,
    // not inside the rename.
    std::optional<platform::HeldFile> replaced = platform::HeldFile::open(paths.chain);
    // The whole text, from the chain in memory: a program that ignores the
    // data-directory lock (a backup restored by hand) may rewrite the file
    // at any moment, so nothing of it is taken into the new one.
    VOVE_CHECK(write_chain_json(paths.chain, chain.loaded.state, draft, &chain.identity));
    // A validated chain changed only by checked steps: later readers may
    // trust exactly this file.
    const bool vouch = chain.validated && chain.identity;
    platform::run_side_by_side([&] { replaced.reset(); }, [&] {
        if (vouch) (void)write_validated_record_locked(paths, params, chain.loaded.state, *chain.identity);
    });
    return true;
}

Result<HeldChainSave> update_held_chain(const ChainParams& params, StoredChain& chain, const ChainMerge& merge,
                                        const HeldChainChange& change, bool overwrite_unloadable) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(params);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    const auto on_disk = VOVE_TRY(platform::file_identity(paths.chain));
    if (!chain.identity || on_disk != chain.identity) {
        auto stored = load_stored_chain_after_locked(params, hooks_of(chain), paths, chain.loaded);
        if (stored) {
            merge(chain.loaded, std::move(stored->loaded));
            chain.identity = stored->identity;
        } else if (!overwrite_unloadable) {
            return fail(std::move(stored).error());
        }
    }
    if (!VOVE_TRY(change(chain.loaded))) return HeldChainSave{};
    // A new file in place of a link to nothing would cut the real one off
    // when its disk comes back.
    // The held chain no longer matches what was there: it is read again
    // (and merged) once it is back.
    if (auto refused = platform::unreplaceable_file_error(paths.chain)) {
        chain.identity.reset();
        return HeldChainSave{std::move(refused)};
    }
    chain.identity.reset();
    VOVE_CHECK(write_chain_json(paths.chain, chain.loaded.state, &chain.identity));
    return HeldChainSave{};
}

Status refresh_stored_chain(const ChainParams& params, StoredChain& chain) {
    const StoragePaths paths = storage_paths(params);
    if (chain.identity) {
        StorageLock lock;
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        if (VOVE_TRY(platform::file_identity(paths.chain)) == chain.identity) return {};
    }
    const bool validated = chain.validated;
    chain = VOVE_TRY(open_stored_chain_after(params, hooks_of(chain), chain.loaded));
    chain.validated = validated || chain.validated;
    return {};
}

// The cache mutex below as the analysis names it, so that its place before
// the storage mutex is checked (declared only, as storage_capability).
extern platform::NamedMutex kept_chain_capability VOVE_ACQUIRED_BEFORE(storage_mutex());

namespace {

struct KeptChain {
    std::filesystem::path path;  // chain.json it came from
    std::string network;
    const FeatureHooks* hooks = nullptr;
    std::shared_ptr<StoredChain> chain;  // shared with readers while they hold it
    std::optional<TipSummary> tip;
    // A file read past the kept chain without the fold (load_tip_summary,
    // load_unfolded_chain): its blocks, and its tip once a greeting wants it.
    struct Unfolded {
        std::filesystem::path path;
        std::string network;
        platform::FileIdentity identity;
        std::shared_ptr<ChainState> state;  // handed out read-only
        std::optional<TipSummary> tip;
    };
    std::optional<Unfolded> unfolded;
};

platform::NamedMutex& kept_chain_mutex() VOVE_RETURN_CAPABILITY(kept_chain_capability) {
    static platform::NamedMutex mutex("chain cache");
    return mutex;
}

// What the cache mutex guards: reached only with it held.
KeptChain& kept_chain() VOVE_REQUIRES(kept_chain_mutex()) {
    static KeptChain kept;
    return kept;
}

bool kept_for(const KeptChain& kept, const ChainParams& params, const FeatureHooks& hooks, const StoragePaths& paths) {
    return kept.chain && kept.chain->identity && kept.hooks == &hooks && kept.path == paths.chain &&
           kept.network == params.network.name;
}

void keep(KeptChain& kept, const ChainParams& params, const FeatureHooks& hooks, const StoragePaths& paths,
          std::shared_ptr<StoredChain> chain) {
    kept.tip.reset();
    // An unfolded read is of this file or an older one: not worth its memory.
    kept.unfolded.reset();
    if (!chain->identity) {
        // Not known to match any file (a failed save): nothing is kept.
        kept.chain.reset();
        return;
    }
    kept.path = paths.chain;
    kept.network = params.network.name;
    kept.hooks = &hooks;
    kept.chain = std::move(chain);
}

// Whether chain.json is still the file of `identity`, read under the shared
// lock; false when that cannot be told.
bool chain_file_is(const StoragePaths& paths, const std::optional<platform::FileIdentity>& identity)
    VOVE_EXCLUDES(storage_mutex()) {
    StorageLock lock;
    auto shared = lock_data_dir(paths, platform::FileLockMode::shared);
    const auto now = platform::file_identity(paths.chain);
    return shared && now && *now == identity;
}

// Whether a chain is kept and chain.json is still its file. The caller
// holds the cache mutex.
bool kept_chain_is_current(const KeptChain& kept, const ChainParams& params, const FeatureHooks& hooks) {
    const StoragePaths paths = storage_paths(params);
    return kept_for(kept, params, hooks, paths) && chain_file_is(paths, kept.chain->identity);
}

// Whether the unfolded read is of chain.json as it is now. The caller holds
// the cache mutex.
bool unfolded_is_current(const KeptChain& kept, const ChainParams& params, const StoragePaths& paths) {
    return kept.unfolded && kept.unfolded->path == paths.chain && kept.unfolded->network == params.network.name &&
           chain_file_is(paths, kept.unfolded->identity);
}

// The fast loader's chain with its fold. A file already read without the
// fold, and still chain.json, is folded instead of read again. The caller
// holds the cache mutex.
Result<StoredChain> fast_stored_chain(const ChainParams& params, const FeatureHooks& hooks, KeptChain& kept,
                                      const StoragePaths& paths) {
    if (!unfolded_is_current(kept, params, paths)) return load_stored_chain_fast(params, hooks);
    KeptChain::Unfolded unfolded = std::move(*kept.unfolded);
    kept.unfolded.reset();
    // No reader holds it: moved, not copied.
    ChainState state = unfolded.state.use_count() == 1 ? std::move(*unfolded.state) : *unfolded.state;
    return StoredChain{VOVE_TRY(fold_chain(std::move(state), hooks, params)), unfolded.identity};
}

// The kept chain, loaded again when chain.json is no longer its file. The
// caller holds the cache mutex.
Result<std::shared_ptr<StoredChain>> current_kept_chain(const ChainParams& params, const FeatureHooks& hooks)
    VOVE_REQUIRES(kept_chain_mutex()) VOVE_EXCLUDES(storage_mutex()) {
    KeptChain& kept = kept_chain();
    const StoragePaths paths = storage_paths(params);
    if (kept_for(kept, params, hooks, paths)) {
        StorageLock lock;
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        if (VOVE_TRY(platform::file_identity(paths.chain)) == kept.chain->identity) return kept.chain;
    }
    // A kept chain of a file since replaced is never served again. Freeing
    // it (a whole chain's allocations, longer than loading a short chain)
    // is left to a thread of its own, so no load waits for it; readers
    // still holding it keep it alive. Without a thread it is freed here.
    if (kept.chain) {
        kept.tip.reset();
        (void)platform::spawn_detached([replaced = std::move(kept.chain)]() mutable { replaced.reset(); });
    }
    auto fast = fast_stored_chain(params, hooks, kept, paths);
    StoredChain loaded = fast ? std::move(*fast) : VOVE_TRY(open_stored_chain(params, hooks));
    keep(kept, params, hooks, paths, std::make_shared<StoredChain>(std::move(loaded)));
    if (!kept.chain) return std::make_shared<StoredChain>();  // unreachable: loads know their file
    return kept.chain;
}

}  // namespace

Result<ChainSnapshot> load_chain_snapshot(const ChainParams& params, const FeatureHooks& hooks) {
    auto guard = kept_chain_mutex().lock();
    return ChainSnapshot(VOVE_TRY(current_kept_chain(params, hooks)));
}

namespace {

// keep_held_chain's rule; `make` gives the kept copy only once it is wanted.
template <class Make>
Status keep_if_current(const ChainParams& params, const FeatureHooks& hooks,
                       const std::optional<platform::FileIdentity>& identity, Make make) VOVE_EXCLUDES(storage_mutex()) {
    if (!identity) return {};
    auto guard = kept_chain_mutex().lock();
    KeptChain& kept = kept_chain();
    const StoragePaths paths = storage_paths(params);
    if (kept_for(kept, params, hooks, paths) && kept.chain->identity == identity) return {};
    {
        StorageLock lock;
        auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
        if (VOVE_TRY(platform::file_identity(paths.chain)) != identity) return {};
    }
    keep(kept, params, hooks, paths, make());
    return {};
}

}  // namespace

Status keep_held_chain(const ChainParams& params, const FeatureHooks& hooks, const StoredChain& chain) {
    return keep_if_current(params, hooks, chain.identity, [&] { return std::make_shared<StoredChain>(chain); });
}

Status keep_held_chain(const ChainParams& params, const FeatureHooks& hooks, StoredChain&& chain) {
    const auto identity = chain.identity;
    return keep_if_current(params, hooks, identity, [&] { return std::make_shared<StoredChain>(std::move(chain)); });
}

namespace {

// Past the kept chain (or with none), a reader of the tip or of a few hashes
// needs chain.json's blocks, not the fold of every block that keeping a chain
// costs: the fast loader's chain, remembered with the file's identity. None
// when that load fails (the full path then decides). The caller holds the
// cache mutex.
KeptChain::Unfolded* unfolded_chain(const ChainParams& params, KeptChain& kept) {
    const StoragePaths paths = storage_paths(params);
    if (unfolded_is_current(kept, params, paths)) return &*kept.unfolded;
    kept.unfolded.reset();
    auto fast = load_chain_state_fast_identified(params);
    if (!fast || !fast->identity) return nullptr;
    // A kept chain of this file's predecessor would only be loaded again
    // before any use: its memory is freed rather than held beside this read.
    if (kept.chain && kept.path == paths.chain) {
        kept.chain.reset();
        kept.tip.reset();
    }
    kept.unfolded = KeptChain::Unfolded{paths.chain, params.network.name, *fast->identity,
                                        std::make_shared<ChainState>(std::move(fast->state)), std::nullopt};
    return &*kept.unfolded;
}

}  // namespace

Result<TipSummary> load_tip_summary(const ChainParams& params, const FeatureHooks& hooks) {
    auto guard = kept_chain_mutex().lock();
    // A kept chain that chain.json has moved past is no better than none: a
    // greeting reads the new tip without folding the new chain.
    if (!kept_chain_is_current(kept_chain(), params, hooks)) {
        if (KeptChain::Unfolded* unfolded = unfolded_chain(params, kept_chain())) {
            if (!unfolded->tip) unfolded->tip = summarize_tip(unfolded->state->blocks);
            return *unfolded->tip;
        }
    }
    const auto chain = VOVE_TRY(current_kept_chain(params, hooks));
    KeptChain& kept = kept_chain();
    if (kept.chain != chain) return summarize_tip(chain->loaded.state.blocks);
    if (!kept.tip) kept.tip = summarize_tip(chain->loaded.state.blocks);
    return *kept.tip;
}

Result<UnfoldedChain> load_unfolded_chain(const ChainParams& params, const FeatureHooks& hooks) {
    auto guard = kept_chain_mutex().lock();
    if (!kept_chain_is_current(kept_chain(), params, hooks)) {
        if (KeptChain::Unfolded* unfolded = unfolded_chain(params, kept_chain())) return unfolded->state;
    }
    const auto chain = VOVE_TRY(current_kept_chain(params, hooks));
    return UnfoldedChain(chain, &chain->loaded.state);
}

Result<bool> update_local_chain(const ChainParams& params, const FeatureHooks& hooks, const ChainEdit& edit) {
    auto guard = kept_chain_mutex().lock();
    std::shared_ptr<StoredChain> current = VOVE_TRY(current_kept_chain(params, hooks));
    KeptChain& kept = kept_chain();
    // Changed in place when no reader holds the kept chain, else on a copy,
    // so a snapshot never changes under its holder.
    std::shared_ptr<StoredChain> working;
    if (current == kept.chain && current.use_count() == 2) {
        kept.chain.reset();
        working = std::move(current);
    } else {
        working = std::make_shared<StoredChain>(*current);
    }
    auto changed = update_chain_if(params, *working, edit);
    keep(kept, params, hooks, storage_paths(params), std::move(working));
    return changed;
}

Result<ChainState> load_chain_state_or_fallback(const ChainParams& params, const FeatureHooks& hooks) {
    const ChainSnapshot snapshot = VOVE_TRY(load_chain_snapshot(params, hooks));
    return snapshot->loaded.state;
}

// Declared only in tests/support/process_memory.h: the program never forgets
// what it kept, and tools/check_links.sh refuses a call from its archives.
void forget_kept_chain() {
    auto guard = kept_chain_mutex().lock();
    kept_chain() = KeptChain{};
}

}  // namespace vove
