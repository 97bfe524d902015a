#pragma once
// The three safety gates of every mined block: before anything is built,
// once the chain to build on is reloaded, and once a block is found and
// before it is connected. On a private network ("regtest", "regtest-lan") or
// with p2p switched off they make only local checks. On any other network
// with p2p on they would have to ask official seeds and direct peers whether
// the local tip is canonical; this build has no peer synchronisation, so
// there they refuse, and mining does not start on an unconfirmed tip.

#include <cstdint>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/node_services.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// Each gate reads the local tip. Given the command's own chain (`held`), it
// reads it from there, refreshed only when chain.json changed since the
// command last loaded or saved it (one stat otherwise); without it, the
// stored file is loaded.

// True when the gates need no peers: p2p off, or a private network.
bool mining_gates_are_local(const Config& config);

// Gate point 1, before each block. Passes with the local tip stamped into an
// empty report when the gates are local.
Result<SyncReport> guard_before_mining(const Config& config, StoredChain* held = nullptr);

// Gate point 2, after the reload and before the template: on a local
// network the loaded tip must still be the candidate parent, else "mining
// candidate stale before submit: local tip is #H HASH, candidate parent is #P PHASH".
Result<SyncReport> guard_mining_candidate(const Config& config, std::uint32_t parent_height,
                                          const Hash32& parent_hash, StoredChain* held = nullptr);

// Gate point 3, once a block is found, before the stale check and connect.
Result<SyncReport> check_mining_submit_guard(const Config& config, std::uint32_t parent_height,
                                             const Hash32& parent_hash, StoredChain* held = nullptr);

}  // namespace vove
