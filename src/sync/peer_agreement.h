#pragma once
// Whether the outside world acknowledges the local tip: the official seeds
// and tip file and, where those are silent or behind, a handful of direct
// peers polled by handshake, one after another on the caller's thread. The
// chain is only read; every failed probe counts as no answer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/gate_steps.h"
#include "lib/node_services.h"
#include "sync/seed_probes.h"
#include "util/error.h"

namespace vove {

// PeerHeightSurvey (lib/gate_steps.h): contacted counts handshakes with a
// height other than 0; top_height on mainnet is the greatest height above
// the surveyed one that two peers report with one tip hash (0 when none),
// elsewhere the greatest height; at most four disagreements.

// The verdict on the local tip; a yes records the validated tip. Raises the
// report's peers_contacted and best_peer_height.
bool check_direct_peer_agreement(const Config& config, SyncReport& report, std::span<const Block> blocks,
                                 std::uint64_t budget_ms);

// Mainnet only: the official tip file names our tip and no quorum of direct
// peers contradicts it. A yes records the validated tip.
bool check_official_tip_with_peers(const Config& config, SyncReport& report, std::span<const Block> blocks,
                                   std::uint64_t budget_ms);

// Up to 12 direct peers vote on our exact tip: at least two agree, and no
// two agree on a higher chain or on another hash at our height.
bool survey_peer_agreement(const Config& config, std::span<const Block> blocks, std::uint64_t budget_ms);

// A vote of the first `peer_count` bootstrap candidates at `height`; fails
// only when the candidate list cannot be built.
Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config& config, std::uint32_t height,
                                                       std::string_view hash, std::uint64_t peer_count,
                                                       std::uint32_t timeout_ms);

// The best tip among the first `peer_count` relay targets within
// min(peer_count × timeout, 4000) ms; peers answering height 0 count as
// responded. Fails only when the targets cannot be built.
Result<SeedTipSummary> probe_peers_with_deadline(const Config& config, std::uint64_t peer_count,
                                                 std::uint64_t timeout_ms);

// Testnet (never mainnet): the local tip is behind `reported_height` and was
// recorded as such, for this exact tip, within 900 s.
bool is_liveness_greenlit(const ChainParams& params, std::span<const Block> blocks,
                          std::uint32_t reported_height);

// Mainnet: exactly our tip (the hash trimmed). Elsewhere: a height inside our
// chain, with a blank hash or our block's hash there.
bool mainnet_tip_matches(const ChainParams& params, std::span<const Block> blocks, std::uint32_t height,
                         std::string_view hash);

}  // namespace vove
