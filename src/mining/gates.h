#pragma once
// The three safety gates of every mined block: before anything is built,
// once the chain to build on is reloaded, and once a block is found and
// before it is connected. On a private network ("regtest", "regtest-lan") or
// with p2p switched off they make only local checks. Elsewhere they ask the
// official seeds, the official tip file and direct peers (through the
// GateSteps the composition root hands in) whether the local tip is
// canonical, catch up or repair when it is not, and refuse with a whole
// sentence ("mining paused ...", "mining candidate ...", "mining submit ...")
// when it cannot be confirmed. Without GateSteps they refuse there: mining
// never starts on an unconfirmed tip.

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/records.h"
#include "lib/gate_steps.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// Each gate reads the local tip. Given the command's own chain (`held`), it
// reads it from there, refreshed only when chain.json changed since the
// command last loaded or saved it (one stat otherwise); without it, the
// stored file is loaded.

// True when the gates need no peers: p2p off, or a private network.
bool mining_gates_are_local(const Config& config);

// Budgets and peer counts of the pre-mining gate.
inline constexpr std::uint64_t kPreMiningCatchUpMs = 120'000;
inline constexpr std::uint64_t kPreMiningQuickPassMs = 4'500;
inline constexpr std::uint64_t kPreMiningQuickPeersMin = 8;
inline constexpr std::uint64_t kPreMiningQuickPeersMax = 16;
inline constexpr std::uint64_t kPreMiningSyncCycles = 8;
inline constexpr std::uint64_t kPreMiningGreenLightMs = 12'000;
inline constexpr std::uint64_t kPreMiningSurveyPeersMin = 4;
inline constexpr std::uint64_t kPreMiningSurveyPeersMax = 8;
inline constexpr std::uint32_t kPreMiningSurveyMs = 350;

// Gate point 1, before each block. Local gates pass with the local tip
// stamped into an empty report.
Result<SyncReport> guard_before_mining(const Config& config, const GateSteps* steps,
                                       StoredChain* held = nullptr);

// Budgets and peer counts of the candidate gate.
inline constexpr std::uint64_t kCandidateCatchUpMs = 90'000;
inline constexpr std::uint64_t kCandidateQuickPassMs = 3'500;
inline constexpr std::uint64_t kCandidateQuickPeersMin = 6;
inline constexpr std::uint64_t kCandidateQuickPeersMax = 12;
inline constexpr std::uint64_t kCandidateGreenLightMs = 8'000;
inline constexpr std::uint64_t kCandidatePeerSyncCycles = 10;
inline constexpr std::uint64_t kCandidateSurveySyncCycles = 14;
inline constexpr std::uint64_t kCandidateSurveyPeersMin = 8;
inline constexpr std::uint64_t kCandidateSurveyPeersMax = 16;
inline constexpr std::uint32_t kCandidateSurveyMs = 450;
inline constexpr std::uint32_t kCandidateResurveyMs = 650;

// Gate point 2, after the reload and before the template: the loaded tip
// must still be the candidate parent ("mining candidate stale before
// submit: local tip is #H HASH, candidate parent is #P PHASH" locally).
Result<SyncReport> guard_mining_candidate(const Config& config, const GateSteps* steps,
                                          std::uint32_t parent_height, const Hash32& parent_hash,
                                          StoredChain* held = nullptr);

// Budgets and peer counts of the submit gate.
inline constexpr std::uint32_t kSubmitSeedProbeMs = 520;
inline constexpr std::uint64_t kSubmitTallyPeers = 12;
inline constexpr std::uint64_t kSubmitTallyPeerMs = 520;
inline constexpr std::uint64_t kSubmitOfficialTipMs = 900;
inline constexpr std::uint64_t kSubmitSurveyPeersMin = 6;
inline constexpr std::uint64_t kSubmitSurveyPeersMax = 10;
inline constexpr std::uint32_t kSubmitSurveyMs = 360;

// Gate point 3, once a block is found, before the stale check and connect.
Result<SyncReport> check_mining_submit_guard(const Config& config, const GateSteps* steps,
                                             std::uint32_t parent_height, const Hash32& parent_hash,
                                             StoredChain* held = nullptr);

// Callers that hold no GateSteps: the local gates, and a refusal wherever
// peers are needed.
Result<SyncReport> guard_before_mining(const Config& config, StoredChain* held = nullptr);
Result<SyncReport> guard_mining_candidate(const Config& config, std::uint32_t parent_height,
                                          const Hash32& parent_hash, StoredChain* held = nullptr);
Result<SyncReport> check_mining_submit_guard(const Config& config, std::uint32_t parent_height,
                                             const Hash32& parent_hash, StoredChain* held = nullptr);

// Mainnet only: the official tip file names exactly this height and hash.
bool official_seed_confirms_hash(const Config& config, const GateSteps& steps,
                                 std::uint32_t height, std::string_view hash);

// Mainnet only: no quorum of direct peers is ahead of `height` or on another
// hash there, and at least two peers agree on `hash` at it.
bool direct_peers_confirm_hash(const Config& config, const GateSteps& steps, std::uint32_t height,
                               std::string_view hash);

}  // namespace vove
