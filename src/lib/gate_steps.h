#pragma once
// What the miner's safety gates ask of the network: the official seeds, the
// official tip file, direct peers and the sync and repair passes, and the two
// process-wide notes about the local tip. Declared here, below mining;
// implemented by peer synchronisation and handed in by the composition root
// (NodeServices::gate_steps), so that the gates decide without depending on
// the network stack and tests drive them with recording fakes.
//
// Every step runs on the caller's thread and is bounded by the budget it is
// given. Steps that may change chain.json store what they adopt there; the
// gates reload the chain after them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

// The official seeds' answer in short: how many answered at a height above
// 0, the best height and the tip hash that came with it.
struct SeedTipSummary {
    std::uint64_t responded = 0;
    std::uint32_t best_height = 0;
    std::string best_tip_hash;
    bool operator==(const SeedTipSummary&) const = default;
};

// What direct peers report at one height: how many answered, the top height
// (on mainnet only one at least two peers agree on), and descriptions of the
// other tip hashes reported at that height.
struct PeerHeightSurvey {
    std::uint64_t contacted = 0;
    std::uint32_t top_height = 0;
    std::vector<std::string> disagreements;
};

// A tip as a peer or the official tip file states it (hash as written).
struct ReportedTip {
    std::uint32_t height = 0;
    std::string tip_hash;
};

class GateSteps {
public:
    virtual ~GateSteps() = default;

    // Verdicts and probes (they never change the chain).
    // Whether the official sources or a direct-peer quorum acknowledge the
    // local tip of `blocks`; may raise the report's peers_contacted and
    // best_peer_height, and records the validated tip when it says yes.
    virtual bool check_direct_peer_agreement(const Config& config, SyncReport& report,
                                             std::span<const Block> blocks,
                                             std::uint64_t budget_ms) const = 0;
    virtual Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config& config,
                                                                   std::uint32_t height,
                                                                   std::string_view hash,
                                                                   std::uint64_t peers,
                                                                   std::uint32_t per_peer_ms) const = 0;
    // Zeros and an empty hash when nobody answered.
    virtual SeedTipSummary probe_official_seeds_summary(const Config& config,
                                                        std::uint32_t per_seed_ms) const = 0;
    // None when there is no usable tip; an error only for an unreadable file.
    virtual Result<std::optional<ReportedTip>> fetch_official_tip(const ChainParams& params,
                                                                  std::uint64_t budget_ms) const = 0;
    // Handshakes, one after another, with up to `count` relay targets
    // (skipping this node's own addresses when asked); what each peer that
    // answered announced. Failed handshakes are left out.
    virtual std::vector<ReportedTip> handshake_relay_targets(const Config& config, std::size_t count,
                                                             bool skip_self,
                                                             std::uint64_t per_peer_ms) const = 0;
    virtual bool mainnet_tip_matches(const ChainParams& params, std::span<const Block> blocks,
                                     std::uint32_t height, std::string_view hash) const = 0;
    virtual bool local_hash_at_height_matches(std::span<const Block> blocks, std::uint32_t height,
                                              std::string_view hash) const = 0;

    // The notes about the local tip.
    virtual bool is_liveness_greenlit(const ChainParams& params, std::span<const Block> blocks,
                                      std::uint32_t reported_height) const = 0;
    virtual void record_validated_tip(const ChainParams& params,
                                      std::span<const Block> blocks) const = 0;
    virtual void record_liveness_greenlight(const ChainParams& params,
                                            std::span<const Block> blocks,
                                            std::uint32_t reported_height) const = 0;

    // Passes that may change chain.json; each returns its finished report.
    virtual Result<SyncReport> run_official_catch_up(const Config& config,
                                                     std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> run_quick_sync(const Config& config, std::uint64_t peers,
                                              std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> run_full_sync(const Config& config, std::uint32_t target_height,
                                             std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> fetch_chain_from_official_seeds(const Config& config,
                                                               std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> apply_official_tail(const Config& config,
                                                   std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> apply_official_full_snapshot(const Config& config,
                                                            std::uint64_t budget_ms) const = 0;
    virtual Result<SyncReport> run_hf114_reanchor(const Config& config,
                                                  std::uint64_t budget_ms) const = 0;

    // The pause between two sync cycles.
    virtual void pause_ms(std::uint64_t ms) const = 0;
};

}  // namespace vove
