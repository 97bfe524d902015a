#include "mining/guard_sync_step.h"

#include <string>

#include "config/config.h"
#include "mining/gate_chain.h"
#include "util/text.h"

namespace vove {
namespace {

// The official sources, in order; their errors never end the step.
void repair_from_official_sources(const Config& config, const GateSteps& steps, GateChain& chain,
                                  SyncReport& report, std::string& carried) {
    const auto reload = [&] {
        if (chain.load()) carried = chain.tip_text();
    };
    if (auto seeds = steps.fetch_chain_from_official_seeds(config, kGuardSyncOfficialSeedsMs)) {
        merge_sync_report(report, std::move(*seeds));
    }

    // One load after the seeds' suffix serves as the reload and the start.
    std::uint32_t height0 = 0;
    std::string tip0;
    if (chain.load()) {
        height0 = chain.tip_height();
        tip0 = chain.tip_text();
        carried = tip0;
    }

    // The official view: the tip file, else the seeds' best height (their
    // hash is not trusted here).
    std::uint32_t official = 0;
    std::string official_hash;
    auto tip = steps.fetch_official_tip(config, kGuardSyncOfficialTipMs);
    if (tip && *tip) {
        official = (*tip)->height;
        official_hash = (*tip)->tip_hash;
    } else {
        official = steps.probe_official_seeds_summary(config, kGuardSyncSeedProbeMs).best_height;
    }
    const bool hash_given = !is_all_ws(official_hash);
    const bool tail_needed =
        official > height0 || (official == height0 && hash_given && official_hash != tip0);
    if (!tail_needed) return;

    bool tail_failed = false;
    if (auto tail = steps.apply_official_tail(config, kGuardSyncTailMs)) {
        merge_sync_report(report, std::move(*tail));
    } else {
        tail_failed = true;
    }
    std::uint32_t height1 = height0;
    std::string tip1 = tip0;
    if (chain.load()) {
        height1 = chain.tip_height();
        tip1 = chain.tip_text();
        carried = tip1;
    }
    const bool other_branch = official == height1 && hash_given && official_hash != tip1;
    const bool still_behind =
        official > height1 && (tail_failed || (height1 == height0 && tip1 == tip0) ||
                               official - height1 > kGuardSyncSnapshotGap);
    if (!other_branch && !still_behind) return;
    if (auto snapshot = steps.apply_official_full_snapshot(config, kGuardSyncSnapshotMs)) {
        merge_sync_report(report, std::move(*snapshot));
    }
    reload();
}

}  // namespace

Result<SyncReport> guard_sync_step(const Config& config, const GateSteps& steps,
                                   std::uint32_t target_height, std::uint64_t cycles,
                                   StoredChain* held) {
    GateChain chain(config, held);
    SyncReport report;
    // The tip the cycles start from: the latest load before them.
    std::string carried;
    std::uint32_t height_after = 0;
    if (chain.load()) {
        carried = chain.tip_text();
        height_after = chain.tip_height();
    }
    if (is_public_network(config.network_kind())) {
        repair_from_official_sources(config, steps, chain, report, carried);
        if (chain.loaded()) height_after = chain.tip_height();
    }

    const std::uint64_t peers = gate_peer_count(config, kGuardSyncCyclePeersMin, kGuardSyncCyclePeersMax);
    bool previous_stable = false;
    for (std::uint64_t cycle = 0; cycle < cycles; ++cycle) {
        const std::string before = chain.load() ? chain.tip_text() : std::string();
        SyncReport pass = VOVE_TRY(steps.run_quick_sync(config, peers, kGuardSyncQuickPassMs));
        absorb_step_report(report, pass);
        if (chain.load()) height_after = chain.tip_height();
        // Nothing moved: no peer above us, the pass ended where this cycle
        // and the one before began, and it adopted or connected nothing.
        const bool stable = pass.best_peer_height <= height_after && pass.tip_hash == before &&
                            pass.tip_hash == carried && pass.chains_adopted == 0 &&
                            pass.blocks_connected == 0;
        if (stable && previous_stable) break;
        previous_stable = stable;
        steps.pause_ms(kGuardSyncCyclePauseMs);
        carried = pass.tip_hash;
    }

    report = VOVE_TRY(chain.finish(std::move(report)));
    if (target_height > chain.tip_height()) {
        merge_sync_report(report, VOVE_TRY(steps.run_full_sync(config, target_height, kGuardSyncFullPassMs)));
    }
    return chain.finish(std::move(report));
}

}  // namespace vove
