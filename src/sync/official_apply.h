#pragma once
// Putting the local chain onto the official chain with the operator's files:
// a tail (the newest blocks) or the full snapshot. The official chain wins
// whenever it reaches at least the local height; chain work plays no part.
//
// A candidate is built against the chain as loaded, with no lock held; the
// save then goes through chain.json's read-modify-write path: when another
// process saved meanwhile (a block `mine` found, say), the same file is
// applied again to the chain as stored, so nothing saved in between is lost.
// A failure leaves chain.json as it was.

#include <cstdint>
#include <functional>
#include <optional>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "lib/node_services.h"
#include "sync/official_files.h"
#include "util/error.h"

namespace vove {

class ChainJsonDraft;

// A chain built from an official file, and how many blocks it added.
struct OfficialCandidate {
    LoadedChain chain;
    std::uint64_t blocks = 0;
};

// One tail against the local chain (left unchanged). None when the tail
// brings nothing new (below the local tip, or ending at it).
// Given a draft, the candidate's text is written into it while it is built.
Result<std::optional<OfficialCandidate>> attempt_official_tail(const LoadedChain& local,
                                                              const OfficialTailSnapshot& tail,
                                                              const Config& config,
                                                              ChainJsonDraft* draft = nullptr);

// The snapshot against the local chain (left unchanged): the local chain
// extended when the snapshot holds the local tip, else rebuilt from it.
Result<OfficialCandidate> apply_official_snapshot(const Config& config, const LoadedChain& local,
                                                  PersistedChainState snapshot);

// Downloads one tail file (label for the temporary name) and reads it; the
// download's or the reader's error.
Result<OfficialTailSnapshot> fetch_official_tail(std::string_view url, std::uint64_t budget_ms,
                                                 std::string_view label);

// Tries the tails (those that can bridge the gap to the official tip first)
// within `budget_ms`, the tip probe included, adopting the first that gives
// a better chain; a tail is started only while kMinDownloadMs remain.
// Counters: tails started, tails failed, the highest tip_height read.
Result<SyncReport> apply_official_tail(const Config& config, std::uint64_t budget_ms);

// Downloads snapshots/chain.json (else canonical-chain.json), both within the
// one budget (the second only while kMinDownloadMs remain), into "<tmp>/zav-<network>-official-snapshot-<pid>.json",
// which is removed on every path, and adopts it when better.
Result<SyncReport> apply_official_full_snapshot(const Config& config, std::uint64_t budget_ms);

// What saving an official candidate did: the height of the chain it
// replaced, the candidate's own block count and its height.
struct OfficialAdoption {
    std::uint32_t local_height = 0;
    std::uint64_t candidate_blocks = 0;
    std::uint32_t height = 0;
};

// Decides again against the chain as stored (under the storage locks) when
// chain.json moved since the candidate was built: true to adopt, after
// rebuilding `candidate` against `stored` where it depends on it; false to
// decline.
using OfficialRedo = std::function<Result<bool>(const LoadedChain& stored, OfficialCandidate& candidate)>;

// Saves `candidate` over `local` through chain.json's read-modify-write path,
// its transactions and the replaced chain's offered again, and (when
// `record_validated`) records the validated tip. When chain.json no longer
// holds `local`'s tip, `redo` decides against the stored chain; none when it
// declines (`local` is then the stored chain). All or nothing: a failure
// changes no file. A draft of the candidate's text (ledger/chain_draft.h)
// spares the save what it holds.
Result<std::optional<OfficialAdoption>> save_official_candidate(const Config& config, StoredChain& local,
                                                                OfficialCandidate candidate,
                                                                const OfficialRedo& redo,
                                                                bool record_validated = true,
                                                                ChainJsonDraft* draft = nullptr);

// finish_sync_report, from `held` (the chain the caller last loaded or
// saved) while chain.json is still exactly that file, which then becomes the
// process's kept chain: a chain just written is not parsed again, neither to
// learn its tip nor by the next load.
Result<SyncReport> finish_official_report(const Config& config, SyncReport report, StoredChain held);

// The official repairs' local chain: the fast loader (else the full one),
// folded, with the identity of the file it came from when that is certain.
Result<StoredChain> load_local_chain_for_repair(const Config& config);

}  // namespace vove
