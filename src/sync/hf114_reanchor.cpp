#include "sync/hf114_reanchor.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "sync/deadline.h"
#include "sync/http_download.h"
#include "sync/official_apply.h"
#include "sync/official_files.h"
#include "sync/official_tip.h"
#include "sync/seed_probes.h"
#include "lib/sync_report.h"
#include "util/text.h"

namespace vove {

namespace {


struct Reported {
    std::uint32_t height = 0;
    std::string hash;
};

// The candidate a tail gives against `local`: the local blocks up to the
// highest block both share, then the tail's blocks above it, replayed.
Result<OfficialCandidate> reanchor_candidate(const LoadedChain& local, const OfficialTailSnapshot& tail,
                                             const Config& config) {
    if (tail.network != config.network.name) return fail("tail network mismatch");
    if (tail.blocks.empty()) return fail("empty tail snapshot");
    const LocalTip tip = local_tip_of(local.state.blocks);
    if (tail.tip_height > std::uint64_t{tip.height} + 1)
        return fail(cat("tail tip #", tail.tip_height, " is ahead of local #", tip.height, "; use normal catch-up"));
    std::optional<std::uint32_t> ancestor;
    for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
        const std::uint64_t at = std::uint64_t{tail.start_height} + i;
        if (at > tip.height) break;
        if (hash_block_header(tail.blocks[i].header) == hash_block_header(local.state.blocks[at].header))
            ancestor = static_cast<std::uint32_t>(at);
    }
    if (!ancestor) return fail("official tail has no common ancestor with local chain for HF114 re-anchor");

    std::vector<Block> blocks(local.state.blocks.begin(), local.state.blocks.begin() + *ancestor + 1);
    std::uint64_t appended = 0;
    for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
        if (std::uint64_t{tail.start_height} + i <= *ancestor) continue;
        blocks.push_back(tail.blocks[i]);
        ++appended;
    }
    OfficialCandidate candidate{VOVE_TRY(build_candidate_chain(std::move(blocks), config, *local.hooks)), appended};
    const LocalTip built = local_tip_of(candidate.chain.state.blocks);
    if (built.height != tail.tip_height)
        return fail(cat("tail metadata height #", tail.tip_height, " does not match HF114 re-anchor height #", built.height));
    if (built.hash != tail.tip_hash)
        return fail(cat("tail metadata hash ", tail.tip_hash, " does not match HF114 re-anchor tip ", built.hash));
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
    return candidate;
}

bool same_tip(const ChainState& a, const ChainState& b) {
    return chain_tip_height(a) == chain_tip_height(b) && chain_tip_hash(a) == chain_tip_hash(b);
}

// Blocks appended above the ancestor, plus what a shorter chain gave up.
std::uint64_t reanchored_blocks(const OfficialAdoption& a) {
    std::uint64_t blocks = a.candidate_blocks;
    add_count(blocks, a.height < a.local_height ? a.local_height - a.height : 0);
    return blocks;
}

// The snapshot phase; every failure ends it quietly.
void snapshot_phase(const Config& config, const Reported& reported, SyncReport& report) {
    const auto urls = official_snapshot_urls(config);
    if (urls.empty()) return;
    auto loaded = load_local_chain_for_repair(config);
    if (!loaded) return;
    StoredChain local = std::move(*loaded);
    const DownloadFile file(download_directory() / cat("zav-", config.network.name, "-official-snapshot-hf114-reanchor-",
                                                        platform::process_id(), ".json"));
    for (const std::string& url : urls) {
        add_count(report.peers_contacted);
        auto downloaded = [&]() -> Status {
            VOVE_CHECK(create_download_file(file.path()));
            return download_with_curl(file.path(), url, 30000);
        }();
        if (!downloaded) {
            remove_download_file(file.path());
            add_count(report.peer_errors);
            continue;
        }
        auto build = [&](const LoadedChain& against) -> Result<OfficialCandidate> {
            auto text = platform::read_file_checked(file.path());
            if (!text || !is_valid_utf8(*text)) return fail(cat("failed reading HF114 re-anchor snapshot from ", url));
            auto snapshot = parse_chain_json(*text);
            if (!snapshot) return fail(cat("invalid HF114 re-anchor snapshot json from ", url));
            OfficialCandidate candidate = VOVE_TRY(with_context(apply_official_snapshot(config, against, std::move(*snapshot)),
                                                                cat("HF114 re-anchor snapshot failed consensus replay from ", url)));
            VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
            return candidate;
        };
        auto candidate = build(local.loaded);
        if (!candidate) return;
        const LocalTip built = local_tip_of(candidate->chain.state.blocks);
        if (reported.height != 0 &&
            (built.height < reported.height ||
             (built.height == reported.height && !is_all_ws(reported.hash) && built.hash != reported.hash))) {
            add_count(report.peer_errors);
            continue;
        }
        if (same_tip(candidate->chain.state, local.loaded.state)) return;
        auto adopted = save_official_candidate(config, local, std::move(*candidate),
                                               [&](const LoadedChain& stored, OfficialCandidate& rebuilt) -> Result<bool> {
                                                   auto again = VOVE_TRY(build(stored));
                                                   if (same_tip(again.chain.state, stored.state)) return false;
                                                   rebuilt = std::move(again);
                                                   return true;
                                               });
        if (adopted && *adopted) {
            add_count(report.chains_adopted);
            add_count(
                report.blocks_connected,
                std::max<std::uint64_t>((*adopted)->candidate_blocks,
                                        (*adopted)->height > (*adopted)->local_height
                                            ? (*adopted)->height - (*adopted)->local_height
                                            : (*adopted)->local_height - (*adopted)->height));
        }
        return;
    }
}

}  // namespace

Result<SyncReport> run_hf114_reanchor(const Config& config, std::uint64_t budget_ms) {
    std::vector<std::string> urls = official_tail_urls(config);
    if (!config.is_mainnet() || urls.empty()) return finish_sync_report(config, SyncReport{});
    // One budget for the probes and the tails together.
    const Deadline deadline(budget_ms);
    StoredChain local = VOVE_TRY(load_local_chain_for_repair(config));
    const LocalTip tip = local_tip_of(local.loaded.state.blocks);

    const SeedTipSummary seeds =
        probe_official_seeds_summary(config, static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline.remaining(), 420)));
    // The tip file's tip, unless it has none or the seeds know a higher one.
    const auto file = deadline.remaining() >= kMinDownloadMs ? fetch_official_tip(config, 900)
                                                             : Result<std::optional<OfficialTip>>(std::nullopt);
    const bool file_usable = file && *file;
    Reported reported{seeds.best_height, seeds.best_tip_hash};
    if (file_usable && !((*file)->height < seeds.best_height && !is_all_ws(seeds.best_tip_hash)))
        reported = {(*file)->height, (*file)->tip_hash};
    std::uint32_t best = std::max(file_usable ? (*file)->height : 0, seeds.best_height);

    const bool forked_at_tip = reported.height == tip.height && !is_all_ws(reported.hash) && reported.hash != tip.hash;
    const bool grew_past = reported.height != 0 && reported.height < tip.height &&
                           (is_all_ws(reported.hash) ||
                            local_hash_at_height_matches(local.loaded.state.blocks, reported.height, reported.hash));
    SyncReport report;
    if (!forked_at_tip && !grew_past) {
        report.best_peer_height = best;
        return finish_sync_report(config, report);
    }

    std::stable_sort(urls.begin(), urls.end(), [](const std::string& a, const std::string& b) {
        return tail_file_height(a) < tail_file_height(b);
    });
    std::uint64_t attempts = 0;
    std::uint64_t errors = 0;
    for (const std::string& url : urls) {
        const auto budget = deadline.budget(8000, kMinDownloadMs);
        if (!budget) break;
        add_count(attempts);
        auto tail = fetch_official_tail(url, *budget, "official-tail-hf114-reanchor");
        if (!tail) {
            add_count(errors);
            continue;
        }
        best = std::max(best, tail->tip_height);
        // Files that do not end on the reported tip are passed over silently.
        if ((reported.height != 0 && reported.height != tail->tip_height) ||
            (!is_all_ws(reported.hash) && reported.hash != tail->tip_hash))
            continue;
        auto candidate = reanchor_candidate(local.loaded, *tail, config);
        if (!candidate) {
            add_count(errors);
            continue;
        }
        if (same_tip(candidate->chain.state, local.loaded.state)) continue;
        const auto adopted = VOVE_TRY(save_official_candidate(
            config, local, std::move(*candidate), [&](const LoadedChain& stored, OfficialCandidate& rebuilt) -> Result<bool> {
                auto again = reanchor_candidate(stored, *tail, config);
                if (!again || same_tip(again->chain.state, stored.state)) return false;
                rebuilt = std::move(*again);
                return true;
            }));
        if (!adopted) continue;
        report.peers_contacted = attempts;
        report.peer_errors = errors;
        report.best_peer_height = best;
        report.chains_adopted = 1;
        report.blocks_connected = reanchored_blocks(*adopted);
        return finish_sync_report(config, report);
    }

    report.peers_contacted = attempts;
    report.peer_errors = errors;
    report.best_peer_height = best;
    snapshot_phase(config, reported, report);
    return finish_sync_report(config, report);
}

}  // namespace vove
