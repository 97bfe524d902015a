#include "sync/peer_agreement.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "config/chain_params.h"
#include "config/config.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "platform/clock.h"
#include "sync/official_tip.h"
#include "sync/sync_client.h"
#include "sync/tip_caches.h"
#include "util/text.h"

namespace vove {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}
std::uint32_t as_u32(std::uint64_t ms) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)); }

void raise(SyncReport& report, std::uint64_t contacted, std::uint32_t height) {
    report.peers_contacted = std::max(report.peers_contacted, contacted);
    report.best_peer_height = std::max(report.best_peer_height, height);
}

std::optional<msg::Version> handshake(const Config& config, const std::string& addr, std::uint64_t timeout_ms) {
    auto version = connect_and_handshake(config, addr, std::chrono::milliseconds(timeout_ms));
    if (!version) return std::nullopt;
    return std::move(*version);
}

struct View {
    std::uint32_t height = 0;
    std::string hash;
};

bool mainnet_agreement(const Config& config, SyncReport& report, std::span<const Block> blocks,
                       std::uint64_t budget_ms) {
    const std::uint32_t local = local_tip_of(blocks).height;
    const SeedTipSummary seeds = probe_official_seeds_summary(config, as_u32(std::max<std::uint64_t>(budget_ms, 650)));
    View view{seeds.best_height, seeds.best_tip_hash};
    if (seeds.responded == 0 || (seeds.best_height == 0 && is_all_ws(seeds.best_tip_hash))) view = {};
    std::uint64_t contacts = seeds.responded;
    if (auto tip = fetch_official_tip(config, 1500); tip && *tip) {
        contacts = saturating_add(seeds.responded, 1);
        if ((*tip)->height > view.height || ((*tip)->height == view.height && !is_all_ws((*tip)->tip_hash)))
            view = {(*tip)->height, (*tip)->tip_hash};
    }
    raise(report, contacts, view.height);

    if (seeds.responded != 0 && view.height != 0) {
        if (mainnet_tip_matches(config, blocks, view.height, view.hash)) {
            record_validated_tip(config, blocks);
            return true;
        }
        if (check_official_tip_with_peers(config, report, blocks, std::max<std::uint64_t>(budget_ms, 900))) return true;
        // An official view above us, or at our height with another hash, is
        // not overruled by a peer vote.
        if (view.height < local && survey_peer_agreement(config, blocks, std::max<std::uint64_t>(budget_ms, 420))) {
            record_validated_tip(config, blocks);
            return true;
        }
        return false;
    }
    if (check_official_tip_with_peers(config, report, blocks, std::max<std::uint64_t>(budget_ms, 900))) return true;
    if (survey_peer_agreement(config, blocks, std::max<std::uint64_t>(budget_ms, 420))) {
        record_validated_tip(config, blocks);
        return true;
    }
    return false;
}

}  // namespace

bool check_direct_peer_agreement(const Config& config, SyncReport& report, std::span<const Block> blocks,
                                 std::uint64_t budget_ms) {
    if (config.is_mainnet()) return mainnet_agreement(config, report, blocks, budget_ms);

    const std::uint32_t local = local_tip_of(blocks).height;
    const SeedTipSummary seeds = probe_official_seeds_summary(config, as_u32(budget_ms));
    raise(report, seeds.responded, seeds.best_height);
    // A reported tip below ours that lies on our chain acknowledges it here.
    if (seeds.responded != 0 && seeds.best_height != 0 && seeds.best_height <= local &&
        (is_all_ws(seeds.best_tip_hash) || local_hash_at_height_matches(blocks, seeds.best_height, seeds.best_tip_hash))) {
        record_validated_tip(config, blocks);
        return true;
    }
    auto tip = fetch_official_tip(config, std::max<std::uint64_t>(budget_ms, 700));
    if (!tip || !*tip) return false;
    raise(report, 1, (*tip)->height);
    const OfficialTip& t = **tip;
    if (t.height != 0 && t.height <= local &&
        (is_all_ws(t.tip_hash) || local_hash_at_height_matches(blocks, t.height, t.tip_hash))) {
        record_validated_tip(config, blocks);
        return true;
    }
    return false;
}

bool check_official_tip_with_peers(const Config& config, SyncReport& report, std::span<const Block> blocks,
                                   std::uint64_t budget_ms) {
    if (!config.is_mainnet()) return false;
    auto tip = fetch_official_tip(config, budget_ms);
    if (!tip || !*tip) return false;
    if (!mainnet_tip_matches(config, blocks, (*tip)->height, (*tip)->tip_hash)) return false;
    const LocalTip local = local_tip_of(blocks);
    const auto peers = std::clamp<std::uint64_t>(config.p2p.max_outbound_peers, 6, 12);
    const PeerHeightSurvey survey =
        survey_direct_peers_at_height(config, local.height, local.hash, peers, 700).value_or(PeerHeightSurvey{});
    raise(report, survey.contacted, survey.top_height);
    if (survey.top_height > local.height || !survey.disagreements.empty()) return false;
    record_validated_tip(config, blocks);
    return true;
}

bool survey_peer_agreement(const Config& config, std::span<const Block> blocks, std::uint64_t budget_ms) {
    const auto targets = select_relay_targets(config, 12);
    if (!targets) return false;
    const LocalTip local = local_tip_of(blocks);
    const std::uint64_t timeout = std::min<std::uint64_t>(budget_ms, 700);
    std::uint64_t agree = 0;
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> ahead;
    std::map<std::string, std::uint64_t> conflict;
    for (const std::string& target : *targets) {
        if (is_self_addr(config, target)) continue;
        const auto version = handshake(config, target, timeout);
        if (!version || version->height == 0) continue;
        if (version->height > local.height) {
            ++ahead[{version->height, version->tip_hash}];
        } else if (version->height == local.height && !is_all_ws(version->tip_hash)) {
            if (version->tip_hash == local.hash) ++agree;
            else ++conflict[version->tip_hash];
        }
    }
    const auto quorum = [](const auto& votes) {
        return std::any_of(votes.begin(), votes.end(), [](const auto& entry) { return entry.second >= 2; });
    };
    return agree >= 2 && !quorum(ahead) && !quorum(conflict);
}

Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config& config, std::uint32_t height,
                                                       std::string_view hash, std::uint64_t peer_count,
                                                       std::uint32_t timeout_ms) {
    std::vector<std::string> candidates = VOVE_TRY(bootstrap_peer_candidates(config, platform::unix_time_u32()));
    if (candidates.size() > peer_count) candidates.resize(static_cast<std::size_t>(peer_count));
    PeerHeightSurvey survey;
    std::uint32_t best = 0;
    // Ordered tables, so the same answers always give the same texts.
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> ahead;
    struct Conflict {
        std::uint64_t votes = 0;
        std::string reporter;
    };
    std::map<std::string, Conflict> conflict;
    for (const std::string& candidate : candidates) {
        if (is_self_addr(config, candidate)) continue;
        const auto version = handshake(config, candidate, timeout_ms);
        if (!version || version->height == 0) continue;
        add_count(survey.contacted);
        best = std::max(best, version->height);
        if (version->height > height) {
            ++ahead[{version->height, version->tip_hash}];
        } else if (version->height == height && !is_all_ws(version->tip_hash) && version->tip_hash != hash) {
            Conflict& entry = conflict[version->tip_hash];
            if (entry.votes++ == 0) entry.reporter = candidate;
        }
    }
    const bool mainnet = config.is_mainnet();
    if (mainnet) {
        for (const auto& [key, votes] : ahead)
            if (votes >= 2) survey.top_height = std::max(survey.top_height, key.first);
    } else {
        survey.top_height = best;
    }
    for (const auto& [tip, entry] : conflict) {
        if (survey.disagreements.size() == 4) break;
        if (mainnet) {
            if (entry.votes >= 2) survey.disagreements.push_back(cat(entry.reporter, '@', tip, " (", entry.votes, " peers)"));
        } else {
            survey.disagreements.push_back(cat(entry.reporter, '@', tip));
        }
    }
    return survey;
}

Result<SeedTipSummary> probe_peers_with_deadline(const Config& config, std::uint64_t peer_count,
                                                 std::uint64_t timeout_ms) {
    const std::uint64_t start = platform::monotonic_ms();
    const std::uint64_t deadline = saturating_add(start, std::min<std::uint64_t>(saturating_mul(peer_count, timeout_ms), 4000));
    const auto targets = VOVE_TRY(select_relay_targets(config, static_cast<std::size_t>(std::min<std::uint64_t>(peer_count, SIZE_MAX))));
    SeedTipSummary summary;
    for (const std::string& target : targets) {
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= deadline) break;
        const auto version = handshake(config, target, std::min(deadline - now, timeout_ms));
        if (!version) continue;
        add_count(summary.responded);
        if (version->height > summary.best_height ||
            (version->height == summary.best_height && !is_all_ws(version->tip_hash))) {
            summary.best_height = version->height;
            summary.best_tip_hash = version->tip_hash;
        }
    }
    return summary;
}

bool is_liveness_greenlit(const ChainParams& params, std::span<const Block> blocks,
                          std::uint32_t reported_height) {
    if (params.is_mainnet()) return false;
    if (local_tip_of(blocks).height >= reported_height) return false;
    return liveness_greenlight_covers(params.network.name, blocks, reported_height);
}

bool mainnet_tip_matches(const ChainParams& params, std::span<const Block> blocks, std::uint32_t height,
                         std::string_view hash) {
    const LocalTip local = local_tip_of(blocks);
    if (params.is_mainnet())
        return height != 0 && height == local.height && !is_all_ws(hash) && trim_ws(hash) == local.hash;
    return height != 0 && height <= local.height &&
           (is_all_ws(hash) || local_hash_at_height_matches(blocks, height, hash));
}

}  // namespace vove
