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
// current chain and, when it succeeds, the chain is saved and its new
// identity remembered. The change must not talk to the network, sleep or
// search nonces: every other process of the directory waits while it runs.
// Lock order: the caller's own lock (the node's chain mutex), then this.

#include <functional>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "util/error.h"

namespace vove {

// Applies the change all or nothing: a change that fails must leave the
// chain as it found it (connect_block and accept_to_mempool do), and then
// nothing is saved; `chain` may still have been reloaded to the current file.
using ChainChange = std::function<Status(LoadedChain&)>;
Status update_chain(const Config& config, StoredChain& chain, const ChainChange& change);

// update_chain for a holder whose chain moves on its own between saves (the
// node, whose peers extend it): when the file moved, `merge` gets the stored
// chain to fold into the held one by the holder's rules, instead of the held
// chain being replaced by it. Then `change` runs and says whether to save
// (true) or to leave the file as it is (false). A stored chain that cannot be
// loaded is the error unless `overwrite_unloadable`, when the held chain is
// changed and saved over it. The file's identity is remembered once merged,
// so a failed `change` does not merge the same file twice.
using ChainMerge = std::function<void(LoadedChain& held, LoadedChain stored)>;
using HeldChainChange = std::function<Result<bool>(LoadedChain&)>;
Status update_held_chain(const Config& config, StoredChain& chain, const ChainMerge& merge,
                         const HeldChainChange& change, bool overwrite_unloadable);

// Brings `chain` up to the current chain.json: one stat when the file is the
// one `chain` holds, a reload as in update_chain otherwise. For a long-running command between its own saves.
Status refresh_stored_chain(const Config& config, StoredChain& chain);

}  // namespace vove
