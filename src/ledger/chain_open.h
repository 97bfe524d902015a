#pragma once
// Turning chain.json into a ChainState: the full loader replays and
// re-validates every block and requires the recomputed UTXO set to equal the
// stored one; the fast loader trusts the stored set after structural checks.
// Both create a missing chain.json as a one-block chain; a file that exists
// but cannot be read or parsed fails the load and is never replaced.

#include <optional>

#include "config/chain_params.h"
#include "ledger/chain_pipeline.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "platform/files.h"
#include "util/error.h"

namespace vove {

// The sizes a full open works in, the program's by default: a short chain
// crosses their edges only with small ones.
struct OpenWindows {
    std::size_t text_bytes = kOpenWindowBytes;        // a batch of the pipelined open's text
    std::size_t preverify_blocks = kPreverifyWindow;  // blocks whose signatures are verified together
};

// Windows of the whole-record read of chain.json: wide enough that each
// keeps every core busy, small enough that the one buffer they go through
// costs few page faults (a fresh page costs far more than copying it).
inline constexpr std::size_t kWholeReadWindowBytes = std::size_t{4} << 20;

// Full verification, under the storage lock for the whole load; the chain
// comes with the fold of its blocks under `hooks`.
Result<LoadedChain> open_chain_state(const ChainParams& params, const FeatureHooks& hooks,
                                     const OpenWindows& windows = {}) VOVE_EXCLUDES(storage_mutex());
// Network, genesis, the mainnet checkpoint and the last 96 links only. No
// fold: a caller that needs one folds the trusted blocks (fold_chain).
Result<ChainState> load_chain_state_fast(const ChainParams& params) VOVE_EXCLUDES(storage_mutex());
// load_chain_state_fast with the identity of the file it read.
struct FastLoadedChain {
    ChainState state;
    std::optional<platform::FileIdentity> identity;
};
Result<FastLoadedChain> load_chain_state_fast_identified(const ChainParams& params) VOVE_EXCLUDES(storage_mutex());
// A chain as this process holds it across saves: the loaded chain and the
// identity of the chain.json it was loaded from or last saved as (none when
// unknown). update_chain (ledger/stored_chain.h) reloads only when the file's
// identity has moved away from it.
struct StoredChain {
    LoadedChain loaded;
    std::optional<platform::FileIdentity> identity;
    // Every block was replayed when the chain was loaded (and every change
    // since was checked): its saves leave the validated-chain record
    // (ledger/validated_chain.h). False for a chain loaded on trust.
    bool validated = false;
};

// open_chain_state, remembering the identity of the file it read.
Result<StoredChain> open_stored_chain(const ChainParams& params, const FeatureHooks& hooks) VOVE_EXCLUDES(storage_mutex());
// open_stored_chain for a caller holding an earlier load of the same
// directory: when the file's blocks begin with every block of `base`, only
// the blocks after them are replayed (then the coins are compared as in a
// full load); any other file gets the full load.
Result<StoredChain> open_stored_chain_after(const ChainParams& params, const FeatureHooks& hooks,
                                            const LoadedChain& base) VOVE_EXCLUDES(storage_mutex());
// open_stored_chain_after for a caller that holds a StorageLock and the
// exclusive data-directory lock (creates a missing chain.json).
Result<StoredChain> load_stored_chain_after_locked(const ChainParams& params, const FeatureHooks& hooks,
                                                   const StoragePaths& paths, const LoadedChain& base);

// For commands that only read the chain: a chain.json that the validated
// snapshot or record vouches for (that very file, validated under these
// rules) is taken as stored (its blocks folded without the rules); any other
// file gets open_chain_state. Never a different state or error than
// open_chain_state's, only a faster one.
Result<LoadedChain> open_chain_state_for_reading(const ChainParams& params, const FeatureHooks& hooks);
// The same for commands that build a transaction or a block and save it
// (update_chain): the vouched chain comes with the identity it was vouched
// for and counts as validated, else open_stored_chain.
Result<StoredChain> open_stored_chain_for_writing(const ChainParams& params, const FeatureHooks& hooks);

// The fast loader with the fold of the trusted blocks, remembering the
// identity of the file it read.
Result<StoredChain> load_stored_chain_fast(const ChainParams& params, const FeatureHooks& hooks) VOVE_EXCLUDES(storage_mutex());

// The fast loader, else (its error dropped) the full loader, served from the
// process-wide chain of ledger/stored_chain.h: chain.json is parsed again
// only when it is no longer the file this process last loaded or saved.
Result<ChainState> load_chain_state_or_fallback(const ChainParams& params, const FeatureHooks& hooks);

// The stored record, its UTXO set checked against a full replay (its
// signatures verified `preverify_window` blocks at a time).
Result<LoadedChain> rebuild_chain_state(PersistedChainState record, const ChainParams& params,
                                        const FeatureHooks& hooks, std::size_t preverify_window = kPreverifyWindow);
// Replays every block from the genesis block with every rule of connecting a
// block and compares the resulting UTXO set with the state's. Changes nothing.
Status replay_and_verify_chain(const ChainState& state, const ChainParams& params,
                               const FeatureHooks& hooks);
// The same, returning the folded feature state of the replayed chain.
Result<FeatureState> replay_chain(const ChainState& state, const ChainParams& params,
                                  const FeatureHooks& hooks, std::size_t preverify_window = kPreverifyWindow);
// The stored record after the fast loader's structural checks.
Result<ChainState> restore_chain_from_persisted(PersistedChainState record, const ChainParams& params);

// Number of most recent block links the fast loader tests.
inline constexpr std::size_t kRecentLinkWindow = 96;

}  // namespace vove
