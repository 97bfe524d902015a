#pragma once
// The last official-chain check of the pre-mining and candidate gates: the
// local tip against the official view (the official tip file and the seeds).
// It gives the green light, repairs the local chain and looks again, or
// refuses with a "mining green-light wait: ..." sentence. On mainnet a local
// chain that runs ahead of the official view without acknowledgement is not
// extended; on testnet a tip that the official height cannot be caught up
// to may be accepted for a while (liveness recovery).

#include <cstdint>
#include <span>
#include <string_view>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/gate_steps.h"
#include "lib/sync_report.h"
#include "mining/gate_chain.h"
#include "util/error.h"

namespace vove {

inline constexpr std::uint32_t kGreenLightSeedProbeMs = 420;
inline constexpr std::uint32_t kGreenLightSecondSeedProbeMs = 350;
inline constexpr std::uint64_t kGreenLightOfficialTipMs = 900;
inline constexpr std::uint64_t kGreenLightCatchUpMs = 60'000;
inline constexpr std::uint64_t kGreenLightSnapshotFloorMs = 10'000;
inline constexpr std::uint32_t kGreenLightSnapshotGap = 4'096;
inline constexpr std::uint64_t kAgreementQuickMs = 320;
inline constexpr std::uint64_t kAgreementSlowMs = 700;

inline constexpr std::uint32_t kLivenessMaxGap = 512;
inline constexpr std::uint64_t kLivenessPeersMin = 6;
inline constexpr std::uint64_t kLivenessPeersMax = 12;
inline constexpr std::uint32_t kLivenessSurveyMs = 260;

// The official catch-up counts every download it started among its contacts
// and every failed one among its errors as well, so a catch-up that reached
// nothing still reports contacts. The gates ask whether any source answered
// ("no official/direct TCP seed reachable"): they take only the difference.
Result<SyncReport> reached_sources_of(Result<SyncReport> caught_up);

// Green light, or the refusal. Adds to `report`; a repair that stored a new
// chain leaves `chain` reloaded.
Status mining_green_light_wait(const Config& config, const GateSteps& steps, SyncReport& report,
                               GateChain& chain, std::uint64_t budget_ms);

// The seeds' summary (zeros when none answered), raising the report's
// peers_contacted and best_peer_height by it.
SeedTipSummary merge_official_seed_probe(const Config& config, const GateSteps& steps,
                                         SyncReport& report, std::uint32_t per_seed_ms);

// Mainnet only: a reported tip strictly inside the local chain (not at the
// tip, not the genesis block) that lies on it, or whose hash is blank.
bool local_hash_matches_reported(const Config& config, const GateSteps& steps,
                                 std::span<const Block> blocks, std::uint32_t height,
                                 std::string_view hash);

// Testnet only: accepts the local tip while a reported official height at
// most 512 blocks above it cannot be caught up to and no direct peer
// disagrees at the tip. True when it gave the green light (and printed why
// on stderr).
Result<bool> hf98_liveness_recovery(const Config& config, const GateSteps& steps, SyncReport& report,
                                    std::span<const Block> blocks, std::uint32_t reported_height);

// Off mainnet: a best peer height the liveness note already excuses is
// brought down to the local tip.
void accept_validated_tip_non_mainnet(const Config& config, const GateSteps& steps,
                                      SyncReport& report, std::span<const Block> blocks);

}  // namespace vove
