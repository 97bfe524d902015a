#include "mining/green_light.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "config/chain_params.h"
#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "util/text.h"

namespace vove {
namespace {

struct OfficialView {
    std::uint32_t height = 0;
    std::string hash;
};

std::uint32_t tip_height_of(std::span<const Block> blocks) {
    return blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
}

std::string tip_text_of(std::span<const Block> blocks) {
    return blocks.empty() ? std::string(64, '0') : hash_to_hex(hash_block_header(blocks.back().header));
}

// The official tip file, unless the seeds report a higher tip with a hash;
// without a file, the seeds' view. A tip file raises the report's fields.
OfficialView official_view(const Config& config, const GateSteps& steps, SyncReport& report,
                           const SeedTipSummary& seeds) {
    auto tip = steps.fetch_official_tip(config, kGreenLightOfficialTipMs);
    if (!tip || !*tip) return {seeds.best_height, seeds.best_tip_hash};
    raise_to(report.peers_contacted, 1u);
    raise_to(report.best_peer_height, (*tip)->height);
    if ((*tip)->height < seeds.best_height && !is_all_ws(seeds.best_tip_hash))
        return {seeds.best_height, seeds.best_tip_hash};
    return {(*tip)->height, (*tip)->tip_hash};
}

// The view names the local height with another (non-blank) hash.
bool mismatched(const OfficialView& view, const GateChain& chain) {
    return view.height == chain.tip_height() && !is_all_ws(view.hash) && view.hash != chain.tip_text();
}

bool matches(const GateSteps& steps, const Config& config, const GateChain& chain,
             std::uint32_t height, std::string_view hash) {
    return steps.mainnet_tip_matches(config, chain.blocks(), height, hash);
}

// Green light with the tip noted as validated.
Status validated(const GateSteps& steps, const Config& config, const GateChain& chain) {
    steps.record_validated_tip(config, chain.blocks());
    return {};
}

void set_report_tip(SyncReport& report, std::uint32_t height, std::string text) {
    report.best_peer_height = height;
    report.height = height;
    report.tip_hash = std::move(text);
}

// A repair step: its report folded in and the chain reloaded from what it stored.
Status run_repair(SyncReport& report, GateChain& chain, Result<SyncReport> repair) {
    if (!repair) return std::unexpected(std::move(repair).error());
    merge_sync_report(report, std::move(*repair));
    return chain.load();
}

// Mainnet, when the official view names our height with another hash or
// lies inside our chain: put the chain back on the official chain, then
// demand an acknowledgement.
Status reanchor(const Config& config, const GateSteps& steps, SyncReport& report, GateChain& chain,
                std::uint64_t budget_ms) {
    VOVE_CHECK(run_repair(report, chain, steps.run_hf114_reanchor(config, budget_ms)));
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
    if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementSlowMs)) return {};
    const SeedTipSummary seeds = merge_official_seed_probe(config, steps, report, kGreenLightSeedProbeMs);
    if (matches(steps, config, chain, seeds.best_height, seeds.best_tip_hash))
        return validated(steps, config, chain);
    return fail(cat("mining green-light wait: local tip #", chain.tip_height(),
                    " is not acknowledged by official/direct canonical tip #", seeds.best_height,
                    " after HF114 re-anchor attempt. Mining is paused before extending a self-mined "
                    "stale branch."));
}

Status catch_up(const Config& config, const GateSteps& steps, SyncReport& report, GateChain& chain,
                std::uint64_t budget_ms) {
    const bool mainnet = config.is_mainnet();
    VOVE_CHECK(run_repair(report, chain, reached_sources_of(steps.run_official_catch_up(config, kGreenLightCatchUpMs))));
    if (mainnet) VOVE_CHECK(run_repair(report, chain, steps.run_hf114_reanchor(config, budget_ms)));
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
    if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementQuickMs)) return {};

    const SeedTipSummary seeds = merge_official_seed_probe(config, steps, report, kGreenLightSecondSeedProbeMs);
    const OfficialView view = official_view(config, steps, report, seeds);
    if (matches(steps, config, chain, view.height, view.hash)) return validated(steps, config, chain);

    if (mainnet && (mismatched(view, chain) ||
                    local_hash_matches_reported(config, steps, chain.blocks(), view.height,
                                                view.hash))) {
        VOVE_CHECK(run_repair(report, chain, steps.run_hf114_reanchor(config, budget_ms)));
        VOVE_CHECK(check_fork_checkpoints(config.network_kind(), chain.blocks()));
        if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementSlowMs)) return {};
    }
    if (view.height > chain.tip_height() && view.height - chain.tip_height() > kGreenLightSnapshotGap) {
        const std::uint64_t snapshot_ms = std::max(budget_ms, kGreenLightSnapshotFloorMs);
        VOVE_CHECK(run_repair(report, chain, steps.apply_official_full_snapshot(config, snapshot_ms)));
        if (steps.check_direct_peer_agreement(config, report, chain.blocks(), kAgreementSlowMs)) return {};
    }
    const std::uint32_t local = chain.tip_height();
    if (view.height > local) {
        if (VOVE_TRY(hf98_liveness_recovery(config, steps, report, chain.blocks(), view.height))) return {};
        return fail(cat("mining green-light wait: official seed height ", view.height, " is ",
                        view.height - local, " block(s) ahead of local height ", local,
                        ". ZAV Core is auto-catching up with HF98 detached catch-up; manual Sync is "
                        "optional only if progress stops."));
    }
    if (mismatched(view, chain))
        return fail(cat("mining green-light wait: official seed tip at #", view.height,
                        " differs from local tip. HF114 bounded repair/re-anchor is running before "
                        "hashing."));
    if (mainnet && view.height != 0 && view.height < local)
        return fail(cat("mining green-light wait: local height #", local,
                        " is ahead of official/direct height #", view.height,
                        " without acknowledgement. HF116 prevents extending this stale suffix."));
    return {};
}

}  // namespace

SeedTipSummary merge_official_seed_probe(const Config& config, const GateSteps& steps,
                                         SyncReport& report, std::uint32_t per_seed_ms) {
    SeedTipSummary seeds = steps.probe_official_seeds_summary(config, per_seed_ms);
    raise_to(report.peers_contacted, seeds.responded);
    raise_to(report.best_peer_height, seeds.best_height);
    return seeds;
}

bool local_hash_matches_reported(const Config& config, const GateSteps& steps,
                                 std::span<const Block> blocks, std::uint32_t height,
                                 std::string_view hash) {
    if (!config.is_mainnet() || height == 0 || height >= tip_height_of(blocks))
        return false;
    return is_all_ws(hash) || steps.local_hash_at_height_matches(blocks, height, trim_ws(hash));
}

Result<bool> hf98_liveness_recovery(const Config& config, const GateSteps& steps, SyncReport& report,
                                    std::span<const Block> blocks, std::uint32_t reported_height) {
    if (!config.is_testnet()) return false;
    const std::uint32_t local = tip_height_of(blocks);
    if (reported_height <= local || reported_height - local > kLivenessMaxGap) return false;
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), blocks));
    const std::string tip = tip_text_of(blocks);
    const PeerHeightSurvey survey = VOVE_TRY(steps.survey_direct_peers_at_height(
        config, local, tip, gate_peer_count(config, kLivenessPeersMin, kLivenessPeersMax), kLivenessSurveyMs));
    raise_to(report.peers_contacted, survey.contacted);
    if (!survey.disagreements.empty()) return false;

    steps.record_liveness_greenlight(config, blocks, reported_height);
    steps.record_validated_tip(config, blocks);
    set_report_tip(report, local, tip);
    std::cerr << cat("HF98 liveness recovery: green-light local validated #", local, " while reported #",
                     reported_height, " remains uncatchable (gap ", reported_height - local,
                     ", best_direct ", survey.top_height, ", contacted ", survey.contacted,
                     ", context mining-greenlight-official-ahead).\n");
    return true;
}

void accept_validated_tip_non_mainnet(const Config& config, const GateSteps& steps,
                                      SyncReport& report, std::span<const Block> blocks) {
    if (config.is_mainnet()) return;
    const std::uint32_t local = tip_height_of(blocks);
    if (report.best_peer_height <= local ||
        !steps.is_liveness_greenlit(config, blocks, report.best_peer_height))
        return;
    set_report_tip(report, local, tip_text_of(blocks));
}

Status mining_green_light_wait(const Config& config, const GateSteps& steps, SyncReport& report,
                               GateChain& chain, std::uint64_t budget_ms) {
    const SeedTipSummary seeds = merge_official_seed_probe(config, steps, report, kGreenLightSeedProbeMs);
    const OfficialView view = official_view(config, steps, report, seeds);
    if (matches(steps, config, chain, view.height, view.hash)) return validated(steps, config, chain);

    const std::uint32_t local = chain.tip_height();
    if (config.is_mainnet() &&
        (mismatched(view, chain) ||
         local_hash_matches_reported(config, steps, chain.blocks(), view.height, view.hash)))
        return reanchor(config, steps, report, chain, budget_ms);

    if (view.height > local &&
        steps.is_liveness_greenlit(config, chain.blocks(), view.height)) {
        set_report_tip(report, local, chain.tip_text());
        return validated(steps, config, chain);
    }
    if (view.height == local) {
        if (is_all_ws(view.hash) || view.hash == chain.tip_text()) return {};
    } else if (view.height < local) {
        return {};
    }
    return catch_up(config, steps, report, chain, budget_ms);
}

Result<SyncReport> reached_sources_of(Result<SyncReport> caught_up) {
    if (caught_up) caught_up->peers_contacted -= std::min(caught_up->peer_errors, caught_up->peers_contacted);
    return caught_up;
}

}  // namespace vove
