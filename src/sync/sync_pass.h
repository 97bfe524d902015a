#pragma once
// Sync passes: bring the local chain and mempool up to date from peers within
// a budget, one peer at a time over connections of their own, and report.
//
// A quick pass visits up to min(2 * peers, 32) relay targets for a short
// session each (900 ms reads), asking first for what follows our tip and, at
// each idle read, one request further back; with a budget of 6 s or more and
// a peer ahead it ends with a full pass. A full pass probes candidates and
// asks up to four of them for the whole chain (12 s reads) until the local
// chain reaches the target. What the sessions took is relayed once they are
// over (PassRelays in sync_client.h), never inside one. Both return the
// report stamped with the stored tip; they fail only when the local chain
// cannot be loaded.

#include <cstdint>

#include "config/config.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

Result<SyncReport> run_quick_sync(const Config& config, std::uint64_t peer_count, std::uint64_t budget_ms);

// `target` 0: stop after the first session.
Result<SyncReport> run_full_sync(const Config& config, std::uint32_t target, std::uint64_t budget_ms);

}  // namespace vove
