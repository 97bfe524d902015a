#pragma once
// The one read-modify-write path of chain.json. Every change a process saves
// (a payment admitted to the mempool, a mined or synced block, a readmission)
// is applied to the chain as it is on disk at that moment, so two processes
// sharing a data directory never write an older copy over each other's work:
//
//   StoredChain chain = VOVE_TRY(open_stored_chain(config, feature_hooks()));
//   ... build, sign, search a nonce, talk to peers: no lock held ...
//   VOVE_CHECK(update_chain(config, chain, [&](LoadedChain& current) -> Status {
//       txid = VOVE_TRY(accept_to_mempool(current, tx, config));  // fails: nothing saved
//       return {};
//   }));
//
// Under the storage mutex and the exclusive data-directory lock, chain.json's
// identity (device, inode, size, modification and change times) is compared
// with the one `chain` holds; only when it differs is the file loaded again
// into `chain` (replaying just the blocks appended to the ones `chain` held,
// or every block when the file is another chain). Then the change runs against the
// current chain and, when it succeeds, the chain is saved and the identity
// of the file written remembered, told from that file's own descriptor: a
// file renamed over chain.json at once by a program that ignores the lock
// is never taken for this save's. The change must not talk to the network, sleep or
// search nonces: every other process of the directory waits while it runs.
// Lock order: the caller's own lock (the node's chain mutex), then this.

#include <functional>
#include <memory>
#include <optional>

#include "config/chain_params.h"
#include "ledger/chain_open.h"
#include "ledger/loaded_chain.h"
#include "util/error.h"

namespace vove {

class ChainJsonDraft;

// Applies the change all or nothing: a change that fails must leave the
// chain as it found it (connect_block and accept_to_mempool do), and then
// nothing is saved; `chain` may still have been reloaded to the current file.
// A draft (ledger/chain_draft.h) that holds the head of the changed
// chain's text spares the save that part.
using ChainChange = std::function<Status(LoadedChain&)>;
Status update_chain(const ChainParams& params, StoredChain& chain, const ChainChange& change,
                    ChainJsonDraft* draft = nullptr) VOVE_EXCLUDES(storage_mutex());

// update_chain for a holder whose chain moves on its own between saves (the
// node, whose peers extend it): when the file moved, `merge` gets the stored
// chain to fold into the held one by the holder's rules, instead of the held
// chain being replaced by it. Then `change` runs and says whether to save
// (true) or to leave the file as it is (false). A stored chain that cannot be
// loaded is the error unless `overwrite_unloadable`, when the held chain is
// changed and saved over it. The file's identity is remembered once merged,
// so a failed `change` does not merge the same file twice.
// A save is never made over a link to nothing (chain.json on a disk that is
// not mounted) or over anything that is neither a regular file nor a link
// to one (platform::unreplaceable_file_error): the held chain keeps the
// change, `skipped` says why, and the next save once the file is back
// proceeds as any other.
using ChainMerge = std::function<void(LoadedChain& held, LoadedChain stored)>;
using HeldChainChange = std::function<Result<bool>(LoadedChain&)>;
struct HeldChainSave {
    std::optional<Error> skipped;
};
Result<HeldChainSave> update_held_chain(const ChainParams& params, StoredChain& chain, const ChainMerge& merge,
                                        const HeldChainChange& change, bool overwrite_unloadable) VOVE_EXCLUDES(storage_mutex());

// The same for a change that may find nothing to do: it returns whether it
// changed the chain, and only then is the chain saved (an unchanged chain
// leaves chain.json byte for byte as it was). The result is the change's.
using ChainEdit = std::function<Result<bool>(LoadedChain&)>;
Result<bool> update_chain_if(const ChainParams& params, StoredChain& chain, const ChainEdit& edit,
                             ChainJsonDraft* draft = nullptr) VOVE_EXCLUDES(storage_mutex());

// Brings `chain` up to the current chain.json: one stat when the file is the
// one `chain` holds, a reload as in update_chain otherwise. For a long-running command between its own saves.
Status refresh_stored_chain(const ChainParams& params, StoredChain& chain) VOVE_EXCLUDES(storage_mutex());

// ---- The process-wide chain ----
// The sync client, the relays and the miner's gates handle one message or
// step at a time and each must see chain.json as it is now. Rather than
// parsing the whole file for every message, the process keeps the chain it
// last loaded or saved together with that file's identity; a load costs one
// stat while the file is unchanged, and a change is applied to the kept chain
// under update_chain's locks, so the file just written is never parsed again.
// Lock order: the caller's own lock, this cache's, then update_chain's.

// The kept chain, read-only; it stays valid (and unchanged) while held.
using ChainSnapshot = std::shared_ptr<const StoredChain>;
// The fast loader (with the fold), else the full loader, unless chain.json is
// still the file kept.
Result<ChainSnapshot> load_chain_snapshot(const ChainParams& params, const FeatureHooks& hooks);
// What the kept chain announces (height, tip hash, work), computed once per
// kept chain, for greeting a peer without a copy of the chain.
Result<TipSummary> load_tip_summary(const ChainParams& params, const FeatureHooks& hooks);
// The chain of chain.json as it is now, without the fold, for a caller that
// decides on its tip or a few of its hashes: the kept chain's while
// chain.json is still its file, else the fast loader's, remembered with the
// file's identity (load_tip_summary reads the same). When the fast load
// fails, load_chain_snapshot's full path gives the chain or the error.
using UnfoldedChain = std::shared_ptr<const ChainState>;
Result<UnfoldedChain> load_unfolded_chain(const ChainParams& params, const FeatureHooks& hooks);
// Makes a copy of `chain` (which the caller opened or saved and still
// holds) the kept chain, when chain.json is still its file and the kept
// chain is not that file already: readers of the kept chain, such as a
// peer's greeting, then use it instead of loading the file again.
Status keep_held_chain(const ChainParams& params, const FeatureHooks& hooks, const StoredChain& chain);
// The same for a holder that is done with its chain: moved, not copied.
Status keep_held_chain(const ChainParams& params, const FeatureHooks& hooks, StoredChain&& chain);
// update_chain_if on the kept chain (loaded first when chain.json moved), and
// the outcome kept for the next load. The edit must not talk to the network.
Result<bool> update_local_chain(const ChainParams& params, const FeatureHooks& hooks, const ChainEdit& edit);

}  // namespace vove
