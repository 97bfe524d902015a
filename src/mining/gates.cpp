#include "mining/gates.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "config/config.h"
#include "config/network_params.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "mining/gate_chain.h"
#include "mining/green_light.h"
#include "mining/guard_sync_step.h"
#include "util/text.h"

namespace vove {
namespace {

std::unexpected<Error> needs_peers(const Config& config) {
    return fail(cat("mining on network ", config.network.name,
                    " with p2p enabled needs the official seeds and direct peers to confirm the "
                    "local tip, and this build has no peer synchronisation; set p2p.enabled = "
                    "false to mine without peers"));
}

bool is_private_network(const Config& config) {
    return config.network_kind() == NetworkKind::regtest || config.network_kind() == NetworkKind::regtest_lan;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// "#H HASH, candidate parent is #P PHASH": the tip and the parent the
// stale messages name.
std::string tip_and_parent(const GateChain& chain, std::uint32_t parent_height, const Hash32& parent_hash) {
    return cat("#", chain.tip_height(), " ", chain.tip_text(), ", candidate parent is #", parent_height, " ",
               hash_to_hex(parent_hash));
}

// "#H HASH; candidate parent #P PHASH": the tip a sync moved to and the
// parent it discards.
std::string advanced(const GateChain& chain, std::uint32_t parent_height, const Hash32& parent_hash) {
    return cat("#", chain.tip_height(), " ", chain.tip_text(), "; candidate parent #", parent_height, " ",
               hash_to_hex(parent_hash));
}

std::uint32_t saturating_next(std::uint32_t height) {
    return height == UINT32_MAX ? height : height + 1;
}

// The cheap first question of the pre-mining and candidate gates: a tip
// the official sources or a peer quorum already acknowledge passes with no
// catch-up at all (the chain just loaded gives the report its tip).
std::optional<SyncReport> acknowledged_at_once(const Config& config, const GateSteps& steps,
                                               const GateChain& chain) {
    SyncReport report;
    if (!steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs)) return std::nullopt;
    raise_to(report.peers_contacted, 1u);
    return chain.stamp(std::move(report));
}

// ---- Pre-mining gate --------------------------------------------------------

// Runs the sync step and folds it as a later step: its tip is taken.
Status sync_toward(const Config& config, const GateSteps& steps, SyncReport& report, GateChain& chain,
                   std::uint32_t target, std::uint64_t cycles, StoredChain* held, SyncReport* step_out = nullptr) {
    SyncReport step = VOVE_TRY(guard_sync_step(config, steps, target, cycles, held));
    if (step_out != nullptr) *step_out = step;
    absorb_step_report(report, std::move(step));
    return chain.load();
}

Result<SyncReport> pre_mining_checks(const Config& config, const GateSteps& steps, StoredChain* held) {
    const bool mainnet = config.is_mainnet();
    GateChain chain(config, held);

    if (chain.load()) {
        if (auto report = acknowledged_at_once(config, steps, chain)) return std::move(*report);
    }

    auto caught_up = reached_sources_of(steps.run_official_catch_up(config, kPreMiningCatchUpMs));
    SyncReport report = caught_up ? std::move(*caught_up) : SyncReport{};
    VOVE_CHECK(chain.load());
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
    if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs))
        return chain.finish(std::move(report));

    merge_sync_report(report, VOVE_TRY(steps.run_quick_sync(
                                  config, gate_peer_count(config, kPreMiningQuickPeersMin, kPreMiningQuickPeersMax),
                                  kPreMiningQuickPassMs)));
    VOVE_CHECK(chain.load());
    if (mainnet && chain.tip_height() < kMainnetCheckpointHeight)
        VOVE_CHECK(sync_toward(config, steps, report, chain, kMainnetCheckpointHeight, kPreMiningSyncCycles, held));
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
    VOVE_CHECK(mining_green_light_wait(config, steps, report, chain, kPreMiningGreenLightMs));

    if (mainnet && !steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementSlowMs))
        return fail(cat("mining paused by HF116: local tip #", chain.tip_height(),
                        " is not acknowledged by official/direct canonical view or exact peer quorum. "
                        "This prevents all-self-mined local stale branches."));
    const auto greenlit = [&](std::uint32_t height) {
        return steps.is_liveness_greenlit(config, chain.blocks(), height);
    };
    if (greenlit(report.best_peer_height)) report.best_peer_height = chain.tip_height();
    steps.record_validated_tip(config, chain.blocks());
    if (mainnet && chain.tip_height() < kMainnetCheckpointHeight)
        return fail(cat("mining paused: catching up to mainnet checkpoint #", kMainnetCheckpointHeight, " (",
                        kMainnetCheckpointHash, "). Current height #", chain.tip_height(),
                        ". ZAV Core will keep syncing automatically; only use chain-only repair if this "
                        "does not progress."));
    if (report.peers_contacted == 0 &&
        !steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs))
        return fail(std::string("mining paused: no official/direct TCP seed reachable. Keep ZAV Core open; "
                                "it will keep discovering seeds and retrying."));

    if (report.best_peer_height > chain.tip_height() && !greenlit(report.best_peer_height)) {
        SyncReport step;
        VOVE_CHECK(sync_toward(config, steps, report, chain, report.best_peer_height, kPreMiningSyncCycles,
                               held, &step));
        if (step.best_peer_height > chain.tip_height()) {
            if (!greenlit(step.best_peer_height))
                return fail(cat("mining paused: direct peer height ", step.best_peer_height,
                                " is still ahead of local height ", chain.tip_height(),
                                " after background catch-up. ZAV Core will keep retrying automatically; "
                                "keep it open unless this stays unchanged for a long time."));
            report.best_peer_height = chain.tip_height();
        }
    }

    const PeerHeightSurvey survey = VOVE_TRY(steps.survey_direct_peers_at_height(
        config, chain.tip_height(), chain.tip_text(),
        gate_peer_count(config, kPreMiningSurveyPeersMin, kPreMiningSurveyPeersMax), kPreMiningSurveyMs));
    raise_to(report.peers_contacted, survey.contacted);
    raise_to(report.best_peer_height, survey.top_height);
    if (!survey.disagreements.empty())
        return fail(cat("mining paused: direct peer(s) report a different hash at local height #",
                        chain.tip_height(), ": ", joined(survey.disagreements),
                        ". Do not mine until branches converge."));
    if (survey.top_height > chain.tip_height()) {
        if (!greenlit(survey.top_height))
            return fail(cat("mining paused: direct peer height ", survey.top_height, " is ahead of local height ",
                            chain.tip_height(), ". HF98 catch-up will refresh before hashing."));
        report.best_peer_height = std::min(report.best_peer_height, chain.tip_height());
    }
    // Not finished again: the report carries the tip the last step left.
    return report;
}

// ---- Candidate gate ---------------------------------------------------------

Result<SyncReport> candidate_checks(const Config& config, const GateSteps& steps, std::uint32_t parent_height,
                                    const Hash32& parent_hash, StoredChain* held) {
    const std::string parent_text = hash_to_hex(parent_hash);
    GateChain chain(config, held);
    const auto is_parent = [&] { return chain.tip_is(parent_height, parent_hash); };
    const auto greenlit = [&](std::uint32_t height) {
        return steps.is_liveness_greenlit(config, chain.blocks(), height);
    };

    if (is_public_network(config.network_kind()) && chain.load() && is_parent()) {
        if (auto report = acknowledged_at_once(config, steps, chain)) return std::move(*report);
    }

    auto caught_up = reached_sources_of(steps.run_official_catch_up(config, kCandidateCatchUpMs));
    SyncReport report = caught_up ? std::move(*caught_up) : SyncReport{};
    const auto reload_checked = [&]() -> Status {
        VOVE_CHECK(chain.load());
        return check_fork_checkpoints(config.network_kind(), chain.blocks());
    };
    VOVE_CHECK(reload_checked());
    if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs) && is_parent())
        return chain.finish(std::move(report));

    merge_sync_report(report, VOVE_TRY(steps.run_quick_sync(
                                  config, gate_peer_count(config, kCandidateQuickPeersMin, kCandidateQuickPeersMax),
                                  kCandidateQuickPassMs)));
    VOVE_CHECK(reload_checked());
    VOVE_CHECK(mining_green_light_wait(config, steps, report, chain, kCandidateGreenLightMs));

    if (config.is_mainnet() && !steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementSlowMs))
        return fail(cat("mining candidate paused by HF116: local parent #", chain.tip_height(),
                        " is not acknowledged by official/direct canonical view or exact peer quorum."));
    if (!is_parent())
        return fail(cat("mining candidate stale after sync: local tip is ",
                        tip_and_parent(chain, parent_height, parent_hash), ". Rebuilding from fresh tip."));
    if (report.peers_contacted == 0 &&
        !steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs))
        return fail(std::string("mining paused: no official/direct TCP seed reachable during candidate guard. "
                                "Keep ZAV Core open; it will keep discovering seeds and retrying."));
    accept_validated_tip_non_mainnet(config, steps, report, chain.blocks());

    // Peers above the parent: sync toward them; a tip that moves discards
    // the candidate.
    const auto sync_and_recheck = [&](std::uint32_t target, std::uint64_t cycles) -> Status {
        merge_sync_report(report, VOVE_TRY(guard_sync_step(config, steps, target, cycles, held)));
        return reload_checked();
    };
    if (report.best_peer_height > parent_height) {
        VOVE_CHECK(sync_and_recheck(report.best_peer_height, kCandidatePeerSyncCycles));
        if (!is_parent())
            return fail(cat("network advanced to ", advanced(chain, parent_height, parent_hash),
                            " was discarded before submit."));
        if (report.best_peer_height > parent_height) {
            if (!greenlit(report.best_peer_height))
                return fail(cat("mining paused: direct peer height ", report.best_peer_height,
                                " is ahead of candidate parent #", parent_height,
                                ". Waiting for local chain catch-up before building/submitting blocks."));
            report.best_peer_height = parent_height;
        }
    }

    const std::uint64_t survey_peers = gate_peer_count(config, kCandidateSurveyPeersMin, kCandidateSurveyPeersMax);
    const auto survey_parent = [&](std::uint32_t per_peer_ms) -> Result<PeerHeightSurvey> {
        PeerHeightSurvey survey = VOVE_TRY(
            steps.survey_direct_peers_at_height(config, parent_height, parent_text, survey_peers, per_peer_ms));
        raise_to(report.peers_contacted, survey.contacted);
        raise_to(report.best_peer_height, survey.top_height);
        return survey;
    };
    const auto disagree = [&](const PeerHeightSurvey& survey) {
        return fail(cat("mining paused: direct peer(s) disagree at candidate parent #", parent_height, ": ",
                        joined(survey.disagreements), ". Candidate discarded; sync/repair first."));
    };
    const PeerHeightSurvey survey = VOVE_TRY(survey_parent(kCandidateSurveyMs));
    if (survey.top_height > parent_height && !greenlit(survey.top_height)) {
        VOVE_CHECK(sync_and_recheck(std::max(saturating_next(parent_height), survey.top_height),
                                    kCandidateSurveySyncCycles));
        if (!is_parent())
            return fail(cat("network advanced to ", advanced(chain, parent_height, parent_hash),
                            " was discarded. Rebuilding from synced canonical tip."));
        const PeerHeightSurvey again = VOVE_TRY(survey_parent(kCandidateResurveyMs));
        if (again.top_height > parent_height) {
            if (!greenlit(again.top_height))
                return fail(cat("mining paused: direct peer height ", again.top_height,
                                " is ahead of candidate parent #", parent_height,
                                ". Adaptive sync is still catching up; candidate will be rebuilt automatically."));
            report.best_peer_height = parent_height;
        }
        if (!again.disagreements.empty()) return disagree(again);
    }
    if (!survey.disagreements.empty()) return disagree(survey);

    if (chain.load() && is_parent()) steps.record_validated_tip(config, chain.blocks());
    return chain.finish(std::move(report));
}

// ---- Submit gate ------------------------------------------------------------

// Direct peers' handshakes tallied against the candidate parent.
struct PeerTally {
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> ahead;
    std::map<std::string, std::uint64_t> disagree;
    std::uint64_t contacted = 0;
    std::uint64_t agreed = 0;
};

struct Quorum {
    std::uint64_t votes = 0;
    std::uint32_t height = 0;
};

inline constexpr std::uint64_t kQuorumVotes = 2;

PeerTally tally_peers(const Config& config, const GateSteps& steps, std::uint32_t parent_height,
                      std::string_view parent_text, bool skip_self) {
    PeerTally tally;
    for (const ReportedTip& peer :
         steps.handshake_relay_targets(config, kSubmitTallyPeers, skip_self, kSubmitTallyPeerMs)) {
        if (peer.height == 0) continue;
        add_count(tally.contacted);
        if (peer.height > parent_height) {
            add_count(tally.ahead[{peer.height, peer.tip_hash}]);
        } else if (peer.height == parent_height && !is_all_ws(peer.tip_hash)) {
            if (peer.tip_hash != parent_text) add_count(tally.disagree[peer.tip_hash]);
            else add_count(tally.agreed);
        }
    }
    return tally;
}

// The quorum reported when several qualify: most votes, then the highest
// height (a fixed choice, whatever the table's order).
std::optional<Quorum> ahead_quorum(const PeerTally& tally) {
    std::optional<Quorum> best;
    for (const auto& [key, votes] : tally.ahead) {
        if (votes < kQuorumVotes) continue;
        if (!best || votes > best->votes || (votes == best->votes && key.first > best->height))
            best = Quorum{votes, key.first};
    }
    return best;
}

std::optional<Quorum> disagree_quorum(const PeerTally& tally) {
    std::optional<Quorum> best;
    for (const auto& [hash, votes] : tally.disagree) {
        if (votes >= kQuorumVotes && (!best || votes > best->votes)) best = Quorum{votes, 0};
    }
    return best;
}

// Why the found block must not be submitted, if the official seeds or a
// direct-peer quorum say the network moved past its parent.
std::optional<std::string> fast_canonical_reason(const Config& config, const GateSteps& steps,
                                                 std::uint32_t parent, const std::string& parent_text) {
    const bool mainnet = config.is_mainnet();
    const auto official_confirms = [&] { return official_seed_confirms_hash(config, steps, parent, parent_text); };

    const SeedTipSummary seeds = steps.probe_official_seeds_summary(config, kSubmitSeedProbeMs);
    if (seeds.responded > 0) {
        const std::uint32_t seen = seeds.best_height;
        if (seen > parent) return cat("official seed moved to #", seen, " while candidate parent is #", parent);
        if (seen < parent) {
            if (!mainnet || official_confirms() || direct_peers_confirm_hash(config, steps, parent, parent_text))
                return std::nullopt;
            return cat("candidate parent #", parent, " is ahead of official seed tip #", seen,
                       "; waiting for HF116 canonical acknowledgement/re-anchor");
        }
        const bool blank = is_all_ws(seeds.best_tip_hash);
        if (mainnet && blank) {
            if (official_confirms()) return std::nullopt;
            return cat("official seed did not acknowledge candidate parent hash at #", parent);
        }
        if (blank || seeds.best_tip_hash == parent_text || official_confirms()) return std::nullopt;
        return cat("official seed reports a different hash at #", parent);
    }

    const PeerTally tally = tally_peers(config, steps, parent, parent_text, false);
    if (const auto ahead = ahead_quorum(tally))
        return cat("direct peer quorum (", ahead->votes, ") moved to #", ahead->height, " while candidate parent is #",
                   parent);
    if (const auto other = disagree_quorum(tally))
        return cat("direct peer quorum (", other->votes, ") disagrees at candidate parent #", parent);
    if (mainnet && tally.contacted >= 2 && tally.agreed <= 1 && !official_confirms())
        return cat("candidate parent #", parent,
                   " is not acknowledged by two direct peers; preventing local-stale self-mining");
    return std::nullopt;
}

Result<SyncReport> submit_checks(const Config& config, const GateSteps& steps, std::uint32_t parent_height,
                                 const Hash32& parent_hash, StoredChain* held) {
    GateChain chain(config, held);
    VOVE_CHECK(chain.load());
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
    if (!chain.tip_is(parent_height, parent_hash))
        return fail(cat("mining submit stale: local tip is ", tip_and_parent(chain, parent_height, parent_hash)));

    const std::string parent_text = hash_to_hex(parent_hash);
    if (const auto reason = fast_canonical_reason(config, steps, parent_height, parent_text))
        return fail(cat("mining submit paused by fast canonical guard: ", *reason));

    const PeerHeightSurvey survey = VOVE_TRY(steps.survey_direct_peers_at_height(
        config, parent_height, parent_text, gate_peer_count(config, kSubmitSurveyPeersMin, kSubmitSurveyPeersMax),
        kSubmitSurveyMs));
    if (!survey.disagreements.empty())
        return fail(cat("mining submit paused: direct peer(s) disagree at candidate parent #", parent_height, ": ",
                        joined(survey.disagreements)));
    if (survey.top_height > parent_height)
        return fail(cat("mining submit paused: direct peer height ", survey.top_height,
                        " is ahead of candidate parent #", parent_height));
    steps.record_validated_tip(config, chain.blocks());
    SyncReport report;
    report.peers_contacted = survey.contacted;
    report.best_peer_height = survey.top_height;
    return chain.finish(std::move(report));
}

// An empty report with the local tip stamped in.
Result<SyncReport> local_tip_report(const Config& config, StoredChain* held) {
    GateChain chain(config, held);
    return chain.finish({});
}

}  // namespace

bool mining_gates_are_local(const Config& config) { return !config.p2p.enabled || is_private_network(config); }

Result<SyncReport> guard_before_mining(const Config& config, const GateSteps* steps, StoredChain* held) {
    if (mining_gates_are_local(config)) return local_tip_report(config, held);
    if (steps == nullptr) return needs_peers(config);
    return pre_mining_checks(config, *steps, held);
}

Result<SyncReport> guard_mining_candidate(const Config& config, const GateSteps* steps, std::uint32_t parent_height,
                                          const Hash32& parent_hash, StoredChain* held) {
    if (mining_gates_are_local(config)) {
        GateChain chain(config, held);
        VOVE_CHECK(chain.load());
        if (!chain.tip_is(parent_height, parent_hash))
            return fail(cat("mining candidate stale before submit: local tip is ",
                            tip_and_parent(chain, parent_height, parent_hash)));
        return chain.stamp({});
    }
    if (steps == nullptr) return needs_peers(config);
    return candidate_checks(config, *steps, parent_height, parent_hash, held);
}

Result<SyncReport> check_mining_submit_guard(const Config& config, const GateSteps* steps,
                                             std::uint32_t parent_height, const Hash32& parent_hash,
                                             StoredChain* held) {
    if (mining_gates_are_local(config)) return local_tip_report(config, held);
    if (steps == nullptr) return needs_peers(config);
    return submit_checks(config, *steps, parent_height, parent_hash, held);
}

Result<SyncReport> guard_before_mining(const Config& config, StoredChain* held) {
    return guard_before_mining(config, nullptr, held);
}

Result<SyncReport> guard_mining_candidate(const Config& config, std::uint32_t parent_height,
                                          const Hash32& parent_hash, StoredChain* held) {
    return guard_mining_candidate(config, nullptr, parent_height, parent_hash, held);
}

Result<SyncReport> check_mining_submit_guard(const Config& config, std::uint32_t parent_height,
                                             const Hash32& parent_hash, StoredChain* held) {
    return check_mining_submit_guard(config, nullptr, parent_height, parent_hash, held);
}

bool official_seed_confirms_hash(const Config& config, const GateSteps& steps, std::uint32_t height,
                                 std::string_view hash) {
    if (!config.is_mainnet()) return false;
    auto tip = steps.fetch_official_tip(config, kSubmitOfficialTipMs);
    return tip && *tip && (*tip)->height == height && !is_all_ws((*tip)->tip_hash) && (*tip)->tip_hash == hash;
}

bool direct_peers_confirm_hash(const Config& config, const GateSteps& steps, std::uint32_t height,
                               std::string_view hash) {
    if (!config.is_mainnet()) return false;
    const PeerTally tally = tally_peers(config, steps, height, hash, true);
    if (ahead_quorum(tally) || disagree_quorum(tally)) return false;
    return tally.agreed >= kQuorumVotes;
}

}  // namespace vove
