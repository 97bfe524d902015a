#pragma once
// The bounded repair-and-sync step the mining gates run when the local chain
// is known to be behind a target height: on the public networks the official
// sources first (the seeds' chain suffix, an official tail, and when that is
// not enough the full snapshot), then quick peer passes until two in a row
// change nothing, then a full pass when the chain is still below the target.
// Each source stores what it adopts; the step only sequences them and
// reloads the chain after each. It never fails for lack of progress: the
// caller judges what it reached.

#include <cstdint>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/gate_steps.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

inline constexpr std::uint64_t kGuardSyncOfficialSeedsMs = 8'000;
inline constexpr std::uint64_t kGuardSyncOfficialTipMs = 2'500;
inline constexpr std::uint32_t kGuardSyncSeedProbeMs = 900;
inline constexpr std::uint64_t kGuardSyncTailMs = 12'000;
inline constexpr std::uint64_t kGuardSyncSnapshotMs = 90'000;
// Beyond this many blocks behind the official tip a tail is not worth
// waiting for: the full snapshot is applied.
inline constexpr std::uint32_t kGuardSyncSnapshotGap = 4'096;
inline constexpr std::uint64_t kGuardSyncQuickPassMs = 12'000;
inline constexpr std::uint64_t kGuardSyncCyclePeersMin = 8;
inline constexpr std::uint64_t kGuardSyncCyclePeersMax = 16;
inline constexpr std::uint64_t kGuardSyncCyclePauseMs = 220;
inline constexpr std::uint64_t kGuardSyncFullPassMs = 60'000;

// Runs at most `cycles` quick passes (two stable ones in a row end them
// early; the first never does). The finished report of everything done.
Result<SyncReport> guard_sync_step(const Config& config, const GateSteps& steps,
                                   std::uint32_t target_height, std::uint64_t cycles,
                                   StoredChain* held = nullptr);

}  // namespace vove
