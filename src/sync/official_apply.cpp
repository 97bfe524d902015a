#include "sync/official_apply.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_pipeline.h"
#include "ledger/chain_state.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/mempool.h"
#include "ledger/signature_cache.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/sync_report.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "sync/deadline.h"
#include "sync/http_download.h"
#include "sync/official_tip.h"
#include "sync/tip_caches.h"
#include "util/text.h"

namespace vove {

namespace {

// Better than the local chain: higher, or as high with another tip.
bool improves_on(const ChainState& candidate, const ChainState& local) {
    const std::uint32_t c = chain_tip_height(candidate);
    const std::uint32_t h = chain_tip_height(local);
    return c > h || (c == h && chain_tip_hash(candidate) != chain_tip_hash(local));
}

// Connects blocks[from..] onto `chain` in order, their signatures verified
// across cores first. `chain` is a working copy: given up on error.
Status connect_run(LoadedChain& chain, std::vector<Block>& blocks, std::size_t from, const Config& config) {
    return check_blocks_preverified(
        blocks, from,
        [&](std::size_t i) -> Status {
            auto connected = connect_block_in_place(chain, std::move(blocks[i]), config);
            if (!connected) return fail(std::move(connected).error());
            return {};
        },
        chain.hooks->feature_signatures());
}

}  // namespace

Result<SyncReport> finish_official_report(const Config& config, SyncReport report, StoredChain held) {
    if (held.identity) {
        const auto now = platform::file_identity(storage_paths(config).chain);
        if (now && *now && **now == *held.identity) {
            const LocalTip tip = local_tip_of(held.loaded.state.blocks);
            report.height = tip.height;
            report.tip_hash = tip.hash;
            if (held.loaded.hooks != nullptr) (void)keep_held_chain(config, *held.loaded.hooks, std::move(held));
            return report;
        }
    }
    return finish_sync_report(config, std::move(report));
}

Result<std::optional<OfficialAdoption>> save_official_candidate(const Config& config, StoredChain& local,
                                                                OfficialCandidate candidate,
                                                                const OfficialRedo& redo, bool record_validated,
                                                                ChainJsonDraft* draft) {
    const Hash32 expected_tip = chain_tip_hash(local.loaded.state);
    const std::uint32_t expected_height = chain_tip_height(local.loaded.state);
    std::optional<OfficialAdoption> adopted;
    bool stale = false;
    auto saved = update_chain(config, local, [&](LoadedChain& current) -> Status {
        const std::uint32_t h = chain_tip_height(current.state);
        if (h != expected_height || chain_tip_hash(current.state) != expected_tip) {
            if (!VOVE_TRY(redo(current, candidate))) {
                stale = true;
                return fail("the stored chain moved past the official file");
            }
        }
        readmit_transactions(candidate.chain, collect_transactions_to_readmit(current.state, candidate.chain.state),
                             config);
        adopted = OfficialAdoption{h, candidate.blocks, chain_tip_height(candidate.chain.state)};
        current = std::move(candidate.chain);
        return {};
    }, draft);
    if (!saved) {
        if (stale) return std::optional<OfficialAdoption>{};
        return fail(std::move(saved).error());
    }
    if (record_validated) record_validated_tip(config, local.loaded.state.blocks);
    return adopted;
}

namespace {

// The redo of a file that adopts only a better chain.
template <class Attempt>
OfficialRedo better_only(Attempt attempt) {
    return [attempt](const LoadedChain& stored, OfficialCandidate& candidate) -> Result<bool> {
        std::optional<OfficialCandidate> again = VOVE_TRY(attempt(stored));
        if (!again || !improves_on(again->chain.state, stored.state)) return false;
        candidate = std::move(*again);
        return true;
    };
}

std::uint64_t blocks_gained(const OfficialAdoption& a) {
    return std::max<std::uint64_t>(a.candidate_blocks, a.height > a.local_height ? a.height - a.local_height : 0);
}

}  // namespace

Result<StoredChain> load_local_chain_for_repair(const Config& config) {
    // The process-wide chain already carries its fold and the identity of
    // the file it matches (checked against chain.json under the locks).
    const ChainSnapshot kept = VOVE_TRY(load_chain_snapshot(config, feature_hooks()));
    return StoredChain{kept->loaded, kept->identity};
}

namespace {

// A draft earns its writes only beside a long build: a few blocks connect
// in far less time than the chain's text takes to write, and the save
// would then wait for the draft instead of writing the text itself.
constexpr std::size_t kLongBuild = 500;

ChainJsonDraft* worth_drafting(std::size_t blocks_to_connect, ChainJsonDraft* draft) {
    return blocks_to_connect >= kLongBuild ? draft : nullptr;
}

}  // namespace

Result<std::optional<OfficialCandidate>> attempt_official_tail(const LoadedChain& local,
                                                              const OfficialTailSnapshot& tail,
                                                              const Config& config, ChainJsonDraft* draft) {
    if (tail.network != config.network.name) return fail("tail network mismatch");
    if (tail.blocks.empty()) return fail("empty tail snapshot");
    const LocalTip tip = local_tip_of(local.state.blocks);
    const std::uint32_t h = tip.height;
    if (tail.tip_height < h || (tail.tip_height == h && tail.tip_hash == tip.hash)) return std::nullopt;

    const std::uint32_t next = h == UINT32_MAX ? h : h + 1;
    if (tail.start_height > next)
        return fail(cat("tail starts at #", tail.start_height, " but local next height is #", next));
    auto height_of = [&](std::size_t i) -> std::uint32_t {
        const std::uint64_t at = std::uint64_t{tail.start_height} + i;
        return at > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(at);
    };

    // The highest height at or below our tip where the tail and our chain
    // hold the same block.
    std::optional<std::uint32_t> ancestor;
    for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
        const std::uint32_t at = height_of(i);
        if (at > h) break;
        if (at < local.state.blocks.size() &&
            hash_block_header(tail.blocks[i].header) == hash_block_header(local.state.blocks[at].header))
            ancestor = at;
    }
    if (tail.start_height != next && !ancestor) return fail("official tail has no common ancestor with local chain");
    const std::uint32_t fork = ancestor.value_or(h);

    // The candidate is built from copies of the tail's blocks (the tail is
    // read again should the stored chain move), so a draft of its text is
    // made from the originals while it is built.
    std::vector<Block> blocks;
    std::size_t first_new = 0;
    std::size_t first_tail = tail.blocks.size();  // the tail's first block above the fork
    OfficialCandidate candidate;
    Status built_ok;
    if (fork == h) {
        candidate.chain = local;
        candidate.chain.state.mempool.clear();
        blocks.reserve(tail.blocks.size());
        for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
            const std::uint32_t at = height_of(i);
            if (at <= h) continue;
            const std::size_t expected = candidate.chain.state.blocks.size() + blocks.size();
            if (at != expected) return fail(cat("tail has a height gap: got #", at, ", expected #", expected));
            first_tail = std::min(first_tail, i);
            blocks.push_back(tail.blocks[i]);
        }
        const std::span<const Block> runs[] = {local.state.blocks, std::span(tail.blocks).subspan(first_tail)};
        add_blocks_alongside(worth_drafting(blocks.size(), draft), runs,
                             [&] { built_ok = connect_run(candidate.chain, blocks, 0, config); });
        VOVE_CHECK(std::move(built_ok));
        candidate.blocks = blocks.size();
    } else {
        blocks.assign(local.state.blocks.begin(), local.state.blocks.begin() + fork + 1);
        first_new = blocks.size();
        for (std::size_t i = 0; i < tail.blocks.size(); ++i) {
            const std::uint32_t at = height_of(i);
            if (at <= fork) continue;
            if (at != blocks.size()) return fail(cat("tail has a height gap: got #", at, ", expected #", blocks.size()));
            first_tail = std::min(first_tail, i);
            blocks.push_back(tail.blocks[i]);
        }
        candidate.blocks = blocks.size() - first_new;
        const std::span<const Block> runs[] = {std::span(local.state.blocks).first(first_new),
                                               std::span(tail.blocks).subspan(first_tail)};
        add_blocks_alongside(worth_drafting(blocks.size() - first_new, draft), runs, [&] {
            auto built = build_candidate_chain(std::move(blocks), config, *local.hooks);
            if (built) candidate.chain = std::move(*built);
            else built_ok = fail(std::move(built).error());
        });
        VOVE_CHECK(std::move(built_ok));
    }

    const LocalTip built = local_tip_of(candidate.chain.state.blocks);
    if (built.height != tail.tip_height)
        return fail(cat("tail metadata height #", tail.tip_height, " does not match repaired height #", built.height));
    if (built.hash != tail.tip_hash)
        return fail(cat("tail metadata hash ", tail.tip_hash, " does not match repaired tip ", built.hash));
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
    return candidate;
}

Result<OfficialTailSnapshot> fetch_official_tail(std::string_view url, std::uint64_t budget_ms,
                                                 std::string_view label) {
    const std::string body = VOVE_TRY(http_get_via_curl(url, budget_ms, label));
    return read_official_tail_snapshot(body);
}

Result<SyncReport> apply_official_tail(const Config& config, std::uint64_t budget_ms) {
    std::vector<std::string> urls = official_tail_urls(config);
    if (urls.empty()) return finish_sync_report(config, SyncReport{});
    const Deadline deadline(budget_ms);
    StoredChain local = VOVE_TRY(load_local_chain_for_repair(config));

    if (auto tip = deadline.remaining() >= kMinDownloadMs ? fetch_official_tip(config, 700)
                                                          : Result<std::optional<OfficialTip>>(std::nullopt);
        tip && *tip) {
        const std::uint32_t h = chain_tip_height(local.loaded.state);
        const std::uint32_t height = (*tip)->height;
        sort_tail_candidates(urls, std::max<std::uint32_t>(height > h ? height - h : 0, 1));
    }

    std::uint64_t started = 0;
    std::uint64_t failed = 0;
    std::uint32_t highest = 0;
    std::optional<OfficialAdoption> adopted;
    for (const std::string& url : urls) {
        const auto budget = deadline.budget(8000, kMinDownloadMs);
        if (!budget) break;
        add_count(started);
        auto tail = fetch_official_tail(url, *budget, "official-tail");
        if (!tail) {
            add_count(failed);
            continue;
        }
        highest = std::max(highest, tail->tip_height);
        // No tail shorter than a long build connects one: no draft then.
        std::unique_ptr<ChainJsonDraft> draft =
            tail->blocks.size() >= kLongBuild
                ? ChainJsonDraft::start(storage_paths(config).data_dir, config.network.name)
                : nullptr;
        auto candidate = attempt_official_tail(local.loaded, *tail, config, draft.get());
        if (!candidate) {
            add_count(failed);
            continue;
        }
        if (!*candidate || !improves_on((*candidate)->chain.state, local.loaded.state)) continue;
        adopted = VOVE_TRY(save_official_candidate(
            config, local, std::move(**candidate),
            better_only([&](const LoadedChain& stored) { return attempt_official_tail(stored, *tail, config); }),
            true, draft.get()));
        if (adopted) break;
    }

    SyncReport report;
    report.peers_contacted = started;
    report.peer_errors = failed;
    report.best_peer_height = highest;
    if (adopted) {
        report.chains_adopted = 1;
        report.blocks_connected = blocks_gained(*adopted);
    }
    return finish_official_report(config, report, std::move(local));
}

Result<OfficialCandidate> apply_official_snapshot(const Config& config, const LoadedChain& local,
                                                  PersistedChainState snapshot) {
    if (snapshot.network != config.network.name) return fail("network mismatch");
    if (snapshot.blocks.empty()) return fail("empty snapshot");
    const Block genesis = VOVE_TRY(build_genesis_block(config));
    if (!(snapshot.blocks.front() == genesis)) return fail("genesis mismatch");

    const LocalTip tip = local_tip_of(local.state.blocks);
    const std::uint32_t h = tip.height;
    const auto snapshot_height = static_cast<std::uint32_t>(snapshot.blocks.size() - 1);
    if (snapshot_height <= h)
        return OfficialCandidate{VOVE_TRY(rebuild_chain_state(std::move(snapshot), config, *local.hooks)), 0};

    const Hash32 local_hash = local.state.blocks.empty() ? Hash32{} : chain_tip_hash(local.state);
    if (hash_block_header(snapshot.blocks[h].header) == local_hash) {
        OfficialCandidate candidate{local, 0};
        candidate.chain.state.mempool.clear();
        VOVE_CHECK(connect_run(candidate.chain, snapshot.blocks, std::size_t{h} + 1, config));
        candidate.blocks = snapshot_height - h;
        VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
        return candidate;
    }

    OfficialCandidate candidate{VOVE_TRY(rebuild_chain_state(std::move(snapshot), config, *local.hooks)), 0};
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
    const std::uint32_t height = chain_tip_height(candidate.chain.state);
    candidate.blocks = height > h ? height - h : 0;
    return candidate;
}

namespace {

// is_valid_utf8 across cores. The text is cut only before a byte that starts
// a character (never a continuation byte), so every character lies within
// one part and the whole is valid exactly when every part is.
bool is_valid_utf8_parallel(std::string_view text) {
    constexpr std::size_t kPart = std::size_t{8} << 20;
    if (text.size() <= kPart) return is_valid_utf8(text);
    auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    std::vector<std::size_t> cuts{0};
    for (std::size_t at = kPart; at < text.size(); at += kPart) {
        while (at < text.size() && continuation(at)) ++at;
        if (at >= text.size()) break;
        if (at > cuts.back()) cuts.push_back(at);
    }
    cuts.push_back(text.size());
    std::atomic<bool> valid{true};
    platform::parallel_ranges(cuts.size() - 1, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && valid.load(std::memory_order_relaxed); ++i)
            if (!is_valid_utf8(text.substr(cuts[i], cuts[i + 1] - cuts[i]))) valid.store(false);
    });
    return valid.load();
}

// The downloaded file is ours (created exclusively, mode 0600) and its
// writer has exited, so it is mapped rather than copied and read across
// cores; the checks and their errors are those of reading it whole.
Result<PersistedChainState> read_downloaded_snapshot(const std::filesystem::path& path, const std::string& url) {
    auto mapped = platform::map_file_checked(path);
    if (!mapped)
        return fail(std::move(mapped).error().error.context(cat("failed reading downloaded snapshot from ", url)));
    const std::string_view text = mapped->text();
    if (!is_valid_utf8_parallel(text))
        return fail(Error("stream did not contain valid UTF-8").context(cat("failed reading downloaded snapshot from ", url)));
    auto parsed = parse_chain_json_parallel(text);
    if (!parsed) return fail(std::move(parsed).error().context(cat("invalid snapshot json from ", url)));
    return parsed;
}

// The snapshot's whole chain from a pipelined open of the file: read across
// cores while the blocks already read are checked in order, as the node
// opens its own chain.json. That open only ever succeeds with the chain a
// full rebuild of the record gives, and only on a text it read whole: every
// byte is either one of the layout's fixed ASCII texts or inside an element
// read by the strict reader, which refuses malformed UTF-8 in strings and
// any other byte above ASCII, so it succeeds only on valid UTF-8 and needs
// no pass of its own for that. None when it gives none (an unusual layout,
// a failed rule, stored coins that differ): the plain read then reports
// what is wrong, exactly as before.
std::optional<LoadedChain> open_downloaded_snapshot(const Config& config, const FeatureHooks& hooks,
                                                    const std::filesystem::path& path, ChainJsonDraft* draft) {
    auto mapped = platform::map_file_checked(path);
    if (!mapped) return std::nullopt;
    return open_chain_pipelined(*mapped, config, hooks, draft);
}

// apply_official_snapshot's outcome for the record whose rebuilt chain is
// `opened` (its own pending transactions included): that chain whatever the
// local one, its pending transactions dropped when it extends the local tip.
Result<OfficialCandidate> candidate_of_opened(const Config& config, const LoadedChain& local, LoadedChain opened) {
    const std::uint32_t h = local_tip_of(local.state.blocks).height;
    const std::uint32_t height = chain_tip_height(opened.state);
    if (height <= h) return OfficialCandidate{std::move(opened), 0};
    const Hash32 local_hash = local.state.blocks.empty() ? Hash32{} : chain_tip_hash(local.state);
    OfficialCandidate candidate{std::move(opened), 0};
    if (hash_block_header(candidate.chain.state.blocks[h].header) == local_hash) {
        // The local chain extended by the blocks above its tip: the same
        // chain, coins and fold, and no pending transactions.
        candidate.chain.state.mempool.clear();
    }
    VOVE_CHECK(check_fork_checkpoints(config.network_kind(), candidate.chain.state.blocks));
    candidate.blocks = height - h;
    return candidate;
}

// A candidate built from the downloaded snapshot. When it is the file's
// whole chain (the pipelined open), the snapshot's own pending transactions
// come beside it: with them the candidate is decided again against another
// local chain without the file.
struct SnapshotCandidate {
    OfficialCandidate candidate;
    std::optional<std::vector<Transaction>> snapshot_mempool;
    // The text of the file's chain as a save writes it, written while the
    // chain was checked, should the candidate be adopted.
    std::unique_ptr<ChainJsonDraft> draft;
};

// The downloaded snapshot against `local`, with the errors of the plain read.
Result<SnapshotCandidate> snapshot_candidate(const Config& config, const LoadedChain& local,
                                             const std::filesystem::path& path, const std::string& url,
                                             bool with_draft) {
    const std::string context = cat("snapshot failed consensus repair from ", url);
    std::unique_ptr<ChainJsonDraft> draft = with_draft
        ? ChainJsonDraft::start(storage_paths(config).data_dir, config.network.name) : nullptr;
    if (std::optional<LoadedChain> opened = open_downloaded_snapshot(config, *local.hooks, path, draft.get())) {
        std::vector<Transaction> mempool = opened->state.mempool;
        OfficialCandidate candidate =
            VOVE_TRY(with_context(candidate_of_opened(config, local, std::move(*opened)), context));
        return SnapshotCandidate{std::move(candidate), std::move(mempool), std::move(draft)};
    }
    draft.reset();
    PersistedChainState snapshot = VOVE_TRY(read_downloaded_snapshot(path, url));
    return SnapshotCandidate{
        VOVE_TRY(with_context(apply_official_snapshot(config, local, std::move(snapshot)), context)), std::nullopt,
        nullptr};
}

}  // namespace

Result<SyncReport> apply_official_full_snapshot(const Config& config, std::uint64_t budget_ms) {
    const std::vector<std::string> urls = official_snapshot_urls(config);
    if (urls.empty()) return finish_sync_report(config, SyncReport{});
    StoredChain local = VOVE_TRY(load_local_chain_for_repair(config));
    const Deadline deadline(budget_ms);
    const DownloadFile file(download_directory() /
                            cat("zav-", config.network.name, "-official-snapshot-", platform::process_id(), ".json"));

    std::uint64_t failed = 0;
    for (const std::string& url : urls) {
        // Both addresses share the one budget: the first gets all of it, the
        // second what the first left.
        const std::uint64_t left = deadline.remaining();
        if (&url != &urls.front() && left < kMinDownloadMs) break;
        auto downloaded = [&]() -> Status {
            VOVE_CHECK(create_download_file(file.path()));
            return download_with_curl(file.path(), url, left);
        }();
        if (!downloaded) {
            remove_download_file(file.path());
            add_count(failed);
            continue;
        }
        auto applied = snapshot_candidate(config, local.loaded, file.path(), url, true);
        if (!applied) return fail(std::move(applied).error());

        SyncReport report;
        report.peers_contacted = failed;
        add_count(report.peers_contacted);
        report.peer_errors = failed;
        report.best_peer_height = chain_tip_height(applied->candidate.chain.state);
        if (improves_on(applied->candidate.chain.state, local.loaded.state)) {
            Result<std::optional<OfficialAdoption>> adopted = std::optional<OfficialAdoption>{};
            if (applied->snapshot_mempool) {
                // The candidate decides again without the file, so the file
                // goes before the save, and its pages are freed on a thread
                // of their own: no reader ever needs it again, and nothing
                // need wait for that.
                const std::vector<Transaction>& mempool = *applied->snapshot_mempool;
                const OfficialRedo redo = [&](const LoadedChain& stored, OfficialCandidate& candidate) -> Result<bool> {
                    candidate.chain.state.mempool = mempool;
                    OfficialCandidate again = VOVE_TRY(with_context(
                        candidate_of_opened(config, stored, std::move(candidate.chain)),
                        cat("snapshot failed consensus repair from ", url)));
                    if (!improves_on(again.chain.state, stored.state)) return false;
                    candidate = std::move(again);
                    return true;
                };
                platform::remove_file_in_background(file.path());
                adopted = save_official_candidate(config, local, std::move(applied->candidate), redo, true,
                                                  applied->draft.get());
            } else {
                // The file is read again only when the stored chain moved meanwhile.
                adopted = save_official_candidate(
                    config, local, std::move(applied->candidate),
                    better_only([&](const LoadedChain& stored) -> Result<std::optional<OfficialCandidate>> {
                        return std::optional<OfficialCandidate>(
                            VOVE_TRY(snapshot_candidate(config, stored, file.path(), url, false)).candidate);
                    }));
            }
            if (!adopted) return fail(std::move(adopted).error());
            if (*adopted) {
                report.chains_adopted = 1;
                report.blocks_connected = blocks_gained(**adopted);
            }
        }
        return finish_official_report(config, report, std::move(local));
    }

    SyncReport report;
    report.peers_contacted = failed;
    report.peer_errors = failed;
    return finish_official_report(config, report, std::move(local));
}

}  // namespace vove
