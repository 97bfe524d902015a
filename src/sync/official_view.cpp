#include "sync/official_view.h"

#include <algorithm>

#include "config/config.h"
#include "sync/deadline.h"
#include "sync/official_tip.h"
#include "sync/peer_agreement.h"
#include "sync/seed_probes.h"
#include "sync/tip_caches.h"
#include "util/text.h"

namespace vove {

namespace {


void count(SyncReport& report, std::uint64_t contacted, std::uint32_t height) {
    add_count(report.peers_contacted, contacted);
    report.best_peer_height = std::max(report.best_peer_height, height);
}

}  // namespace

OfficialView probe_official_view(const Config& config, SyncReport& report, std::uint64_t budget_ms) {
    const Deadline deadline(budget_ms);
    OfficialView file;
    if (const auto budget = deadline.budget(2000, kOfficialTipFloorMs)) {
        if (auto tip = fetch_official_tip(config, *budget); tip && *tip) {
            count(report, 1, (*tip)->height);
            file = {(*tip)->height, (*tip)->tip_hash};
        }
    }
    const SeedTipSummary seeds =
        probe_official_seeds_summary(config, seed_probe_timeout_within(config, deadline.remaining(), 900));
    count(report, seeds.responded, seeds.best_height);
    OfficialView chosen = file;
    if (seeds.best_height > file.height || (seeds.best_height == file.height && !is_all_ws(seeds.best_tip_hash)))
        chosen = {seeds.best_height, seeds.best_tip_hash};
    if (chosen.height != 0 || config.is_mainnet()) return chosen;

    const std::uint64_t per_peer = std::min<std::uint64_t>(700, deadline.remaining() / 6);
    if (per_peer == 0) return chosen;
    auto peers = probe_peers_with_deadline(config, 6, per_peer);
    if (!peers) return chosen;
    count(report, peers->responded, peers->best_height);
    if (peers->best_height != 0 || !is_all_ws(peers->best_tip_hash)) return {peers->best_height, peers->best_tip_hash};
    return chosen;
}

bool is_validated_tip_fresh(const Config& config, std::span<const Block> blocks, std::uint64_t timeout_ms) {
    if (!validated_tip_recent(config.network.name, blocks)) return false;
    if (config.is_mainnet()) {
        SyncReport scratch;
        return check_direct_peer_agreement(config, scratch, blocks, 1200);
    }
    OfficialView reported;
    const SeedTipSummary seeds = probe_official_seeds_summary(
        config, static_cast<std::uint32_t>(std::min<std::uint64_t>(timeout_ms, UINT32_MAX)));
    if (seeds.responded != 0) reported = {seeds.best_height, seeds.best_tip_hash};
    if (auto tip = fetch_official_tip(config, std::max<std::uint64_t>(timeout_ms, 700));
        tip && *tip && (*tip)->height > reported.height)
        reported = {(*tip)->height, (*tip)->tip_hash};
    if (auto peers = probe_peers_with_deadline(config, 4, timeout_ms);
        peers && peers->responded != 0 && peers->best_height > reported.height)
        reported = {peers->best_height, peers->best_tip_hash};

    const std::uint32_t local = local_tip_of(blocks).height;
    if (local < reported.height) return is_liveness_greenlit(config, blocks, reported.height);
    if (reported.height != 0 && !is_all_ws(reported.tip_hash))
        return local_hash_at_height_matches(blocks, reported.height, reported.tip_hash);
    return true;
}

}  // namespace vove
