#include "sync/official_seed_fetch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_pipeline.h"
#include "ledger/chain_state.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "peers/peer_address.h"
#include "platform/clock.h"
#include "sync/deadline.h"
#include "sync/official_apply.h"
#include "sync/official_tip.h"
#include "sync/seed_probes.h"
#include "sync/sync_client.h"
#include "util/text.h"

namespace vove {

namespace {

using std::chrono::milliseconds;

std::uint64_t since(std::uint64_t then) {
    const std::uint64_t now = platform::monotonic_ms();
    return now > then ? now - then : 0;
}

// One seed's connection: the stream for writing, a reader over a second
// handle, and the read timeout that the deadline may shorten.
struct SeedSession {
    platform::TcpStream stream;
    LineReader reader;
    milliseconds read_timeout;

    void send(const WireMessage& message) { (void)send_wire_message(stream, message); }
    // The next message, each receive waiting no longer than the read
    // timeout, the whole read done by `until` (monotonic ms) however the
    // seed trickles its bytes: the strategy's budget reaches the socket.
    // A page of blocks is read across cores: the next is not asked for
    // until this one is read.
    Result<WireMessage> read(const Config& config, std::uint64_t until) {
        const std::uint64_t now = platform::monotonic_ms();
        const std::uint64_t left = until > now ? until - now : 1;
        (void)stream.set_read_timeout(milliseconds(std::min<std::uint64_t>(read_timeout.count(), left)));
        return read_wire_message_across_cores(reader, config.p2p.max_message_bytes, until);
    }
};

// The common opening: connect (a failure counts one peer error and gives
// none), timeouts, the reading handle and our Version. Errors of the reading
// handle and of loading the chain end the strategy.
Result<std::optional<SeedSession>> open_seed_session(const Config& config, const std::string& addr,
                                                     const SeedFetchConstants& k, const Deadline& deadline,
                                                     SyncReport& report, StoredChain& held) {
    const milliseconds connect(std::min<std::uint64_t>(deadline.remaining(), k.connect_cap.count()));
    auto connection = connect_with_timeout(addr, connect.count() == 0 ? milliseconds(1) : connect);
    if (!connection) {
        add_count(report.peer_errors);
        return std::optional<SeedSession>{};
    }
    add_count(report.peers_contacted);
    platform::TcpStream& stream = connection->stream;
    (void)stream.set_read_timeout(k.read_timeout);
    (void)stream.set_write_timeout(k.write_timeout);
    LineReader reader = VOVE_TRY(LineReader::over(stream));
    VOVE_CHECK(refresh_stored_chain(config, held));
    SeedSession session{std::move(stream), std::move(reader), k.read_timeout};
    (void)send_version(session.stream, config, held.loaded.state.blocks);
    return std::optional<SeedSession>(std::move(session));
}

bool is_idle(const Error& error) { return error.is_io(IoKind::timed_out) || error.is_io(IoKind::would_block); }

// A segment applied to the chain as stored, through the read-modify-write
// path; nothing is saved when it is refused or changes nothing.
struct SegmentOutcome {
    bool refused = false;
    bool changed = false;
    std::uint32_t old_height = 0;
    std::uint32_t new_height = 0;
};

Result<SegmentOutcome> apply_segment(const Config& config, StoredChain& held, std::uint32_t start,
                                     std::vector<Block> blocks) {
    SegmentOutcome out;
    bool declined = false;
    auto saved = update_chain(config, held, [&](LoadedChain& current) -> Status {
        out.old_height = chain_tip_height(current.state);
        auto changed = accept_chain_segment(current, start, std::move(blocks), config, true);
        if (!changed || !*changed) {
            out.refused = !changed;
            declined = true;
            return fail("segment not taken");
        }
        out.changed = true;
        out.new_height = chain_tip_height(current.state);
        return {};
    });
    if (!saved && !declined) return fail(std::move(saved).error());
    if (!out.changed) out.new_height = chain_tip_height(held.loaded.state);
    return out;
}

std::uint32_t next_height(std::uint32_t h) { return h == UINT32_MAX ? h : h + 1; }

// No page: above every start height.
constexpr std::uint64_t kNoPage = std::uint64_t{UINT32_MAX} + 1;

}  // namespace

Result<SyncReport> fetch_chain_from_official_seeds(const Config& config, std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
    const SeedFetchConstants& k = kSuffixFetch;
    const Deadline deadline(std::max(budget_ms, k.min_budget_ms));
    std::vector<std::string> seeds = official_seed_candidates(config);
    if (seeds.size() > k.seeds_tried) seeds.resize(k.seeds_tried);
    StoredChain held = VOVE_TRY(load_local_chain_for_repair(config));
    SyncReport report;

    for (const std::string& addr : seeds) {
        const std::uint64_t before_connect = deadline.remaining();
        if (before_connect == 0) break;
        if (is_self_addr(config, addr)) continue;
        auto opened = VOVE_TRY(open_seed_session(config, addr, k, deadline, report, held));
        if (!opened) continue;
        SeedSession& session = *opened;
        const LocalTip start = local_tip_of(held.loaded.state.blocks);
        std::uint32_t tracked_local = start.height;
        session.send(msg::GetHeaders{next_height(start.height)});
        session.send(msg::GetChain{next_height(start.height)});
        const std::uint64_t window_end = platform::monotonic_ms() + std::min<std::uint64_t>(before_connect, k.seed_window->count());
        const std::uint64_t until = std::min(window_end, deadline.at());
        std::uint64_t last_request = platform::monotonic_ms();
        std::uint64_t last_progress = last_request;
        std::string tracked_hash;
        bool finished = false;
        // The start of a page asked for whose answer is to be dropped
        // (kNoPage: none).
        std::uint64_t moot = kNoPage;

        while (platform::monotonic_ms() < until) {
            auto message = session.read(config, until);
            if (!message) {
                if (is_idle(message.error())) {
                    VOVE_CHECK(refresh_stored_chain(config, held));
                    const std::uint32_t h = chain_tip_height(held.loaded.state);
                    if (h > tracked_local) {
                        tracked_local = h;
                        last_progress = platform::monotonic_ms();
                    }
                    if (since(last_request) >= 1500) {
                        session.send(msg::GetHeaders{next_height(h)});
                        session.send(msg::GetChain{next_height(h)});
                        last_request = platform::monotonic_ms();
                        // Asked for again: its answer is wanted now.
                        if (moot == next_height(h)) moot = kNoPage;
                    }
                    if (since(last_progress) >= 8000) break;
                    continue;
                }
                if (!is_benign_peer_error(message.error())) add_count(report.peer_errors);
                break;
            }
            if (const auto* v = std::get_if<msg::Version>(&*message)) {
                const std::uint32_t previous = report.best_peer_height;
                report.best_peer_height = std::max(report.best_peer_height, v->height);
                if (v->height >= previous) tracked_hash = v->tip_hash;
            } else if (const auto* inv = std::get_if<msg::Inv>(&*message)) {
                const std::uint32_t previous = report.best_peer_height;
                report.best_peer_height = std::max(report.best_peer_height, inv->height);
                if (inv->height >= previous) tracked_hash = inv->tip_hash;
            } else if (const auto* headers = std::get_if<msg::Headers>(&*message)) {
                if (headers->headers.empty()) continue;
                // A page's last header is the seed's tip only when it is at
                // least as high as the seed announced; tracking a lower one
                // would end the strategy after one page of a longer suffix.
                const std::uint32_t previous = report.best_peer_height;
                report.best_peer_height = std::max(report.best_peer_height, headers->headers.back().height);
                if (headers->headers.back().height >= previous) tracked_hash = headers->headers.back().hash;
            } else if (auto* chain = std::get_if<msg::Chain>(&*message)) {
                if (chain->blocks.empty()) continue;
                if (chain->blocks.size() > config.p2p.max_blocks_per_message)
                    return fail("too many blocks in chain message");
                // The answer to a page asked for ahead of one that was then
                // declined: it cannot follow the chain held.
                if (chain->start_height == moot) {
                    moot = kNoPage;
                    continue;
                }
                // A full page short of the seed's height is followed by
                // another: asked for now, before this one is checked and
                // saved, so the seed makes it meanwhile. (Sent here, on this
                // thread, before apply_segment takes the data-directory lock.)
                const std::uint64_t after = std::uint64_t{chain->start_height} + chain->blocks.size();
                std::uint64_t asked_ahead = kNoPage;
                if (chain->blocks.size() == config.p2p.max_blocks_per_message && report.best_peer_height >= after) {
                    asked_ahead = after;
                    session.send(msg::GetChain{static_cast<std::uint32_t>(after)});
                    last_request = platform::monotonic_ms();
                }
                const SegmentOutcome outcome =
                    VOVE_TRY(apply_segment(config, held, chain->start_height, std::move(chain->blocks)));
                if (!outcome.changed) {
                    if (asked_ahead != kNoPage) moot = asked_ahead;
                    if (since(last_progress) >= 2500) break;
                    continue;
                }
                add_count(report.chains_adopted);
                add_count(report.blocks_connected,
                          outcome.new_height > outcome.old_height ? outcome.new_height - outcome.old_height : 0);
                const std::uint32_t h = outcome.new_height;
                if (h > tracked_local) {
                    tracked_local = h;
                    last_progress = platform::monotonic_ms();
                }
                const std::string tip = local_tip_of(held.loaded.state.blocks).hash;
                if (report.best_peer_height == 0 || report.best_peer_height <= h ||
                    (!is_all_ws(tracked_hash) && tracked_hash == tip)) {
                    finished = true;
                    break;
                }
                if (asked_ahead != next_height(h)) {
                    // Taken in part, or past a fork: the page asked for
                    // ahead does not follow the new tip.
                    if (asked_ahead != kNoPage) moot = asked_ahead;
                    session.send(msg::GetChain{next_height(h)});
                    last_request = platform::monotonic_ms();
                }
            }
        }
        if (finished) break;
        VOVE_CHECK(refresh_stored_chain(config, held));
        const LocalTip now = local_tip_of(held.loaded.state.blocks);
        if (now.height > start.height || now.hash != start.hash) break;
    }
    return finish_official_report(config, report, std::move(held));
}

Result<SyncReport> fetch_full_chain_from_official_seed(const Config& config, std::uint64_t budget_ms) {
    if (!config.p2p.enabled || !is_public_network(config.network_kind()))
        return finish_sync_report(config, SyncReport{});
    const SeedFetchConstants& k = kFullChainFetch;
    StoredChain held = VOVE_TRY(load_local_chain_for_repair(config));
    const LocalTip start = local_tip_of(held.loaded.state.blocks);
    const Deadline deadline(std::max(budget_ms, k.min_budget_ms));

    std::vector<SeedTipRow> rows = probe_seed_tips(config, *k.probe_ms);
    if (rows.empty())
        for (const std::string& addr : official_seed_candidates(config)) rows.push_back({addr, "", 0, 0});
    if (rows.size() > k.seeds_tried) rows.resize(k.seeds_tried);
    SyncReport report;

    for (const SeedTipRow& row : rows) {
        if (deadline.remaining() == 0) break;
        if (is_self_addr(config, row.addr)) continue;
        auto opened = VOVE_TRY(open_seed_session(config, row.addr, k, deadline, report, held));
        if (!opened) continue;
        SeedSession& session = *opened;
        report.best_peer_height = std::max(report.best_peer_height, row.height);
        const std::uint32_t local = chain_tip_height(held.loaded.state);
        session.send(msg::GetChain{0});
        session.send(msg::GetHeaders{local > 256 ? local - 256 : 0});
        std::uint32_t tracked_height = row.height;
        std::string tracked_hash = row.tip_hash;
        // Each page is prepared for the replay (hashes, signatures) and
        // drafted for the save in the background, while the seed sends the
        // next and this thread reads it.
        const auto data_dir = storage_paths(config).data_dir;
        std::unique_ptr<ChainJsonDraft> draft;
        std::unique_ptr<BlockPreparer> preparer;  // ends before its draft
        // The collection is the preparer's: the blocks added to it.
        auto start_again = [&] {
            preparer.reset();
            draft = ChainJsonDraft::start(data_dir, config.network.name);
            preparer = std::make_unique<BlockPreparer>(feature_hooks(), config, draft.get());
        };
        start_again();
        std::uint32_t next_start = 0;
        std::uint64_t last_request = platform::monotonic_ms();
        std::uint64_t last_progress = last_request;
        auto announced = [&](std::uint32_t height, const std::string& hash) {
            last_progress = platform::monotonic_ms();
            report.best_peer_height = std::max(report.best_peer_height, height);
            if (height >= tracked_height) {
                tracked_height = height;
                if (!is_all_ws(hash)) tracked_hash = hash;
            }
        };

        while (deadline.remaining() > 0) {
            auto message = session.read(config, deadline.at());
            if (!message) {
                if (is_idle(message.error())) {
                    if (since(last_request) >= 5000) {
                        session.send(msg::GetChain{next_start});
                        last_request = platform::monotonic_ms();
                    }
                    if (since(last_progress) >= 24000) break;
                    continue;
                }
                if (!is_benign_peer_error(message.error())) add_count(report.peer_errors);
                break;
            }
            if (const auto* v = std::get_if<msg::Version>(&*message)) {
                announced(v->height, v->tip_hash);
                continue;
            }
            if (const auto* inv = std::get_if<msg::Inv>(&*message)) {
                announced(inv->height, inv->tip_hash);
                continue;
            }
            if (const auto* headers = std::get_if<msg::Headers>(&*message)) {
                last_progress = platform::monotonic_ms();
                if (!headers->headers.empty()) announced(headers->headers.back().height, headers->headers.back().hash);
                continue;
            }
            auto* chain = std::get_if<msg::Chain>(&*message);
            if (chain == nullptr) continue;
            last_progress = platform::monotonic_ms();
            if (chain->blocks.empty()) continue;
            const std::size_t n = chain->blocks.size();
            if (n > config.p2p.max_blocks_per_message) return fail("too many blocks in full official chain message");
            if (chain->start_height == 0) {
                if (preparer->added() > 0) start_again();
            } else if (chain->start_height != next_start) {
                // Out of order: start again from the genesis block.
                start_again();
                next_start = 0;
                session.send(msg::GetChain{0});
                last_request = platform::monotonic_ms();
                continue;
            }
            const std::uint64_t after = std::uint64_t{chain->start_height} + n;
            next_start = after > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(after);
            const std::uint64_t top = preparer->added() + n - 1;
            const bool more = n == config.p2p.max_blocks_per_message &&
                              (tracked_height == 0 || top <= std::uint64_t{tracked_height} - 1);
            if (more) {
                // Asked for first, so the seed makes it while this one is prepared.
                session.send(msg::GetChain{next_start});
                last_request = platform::monotonic_ms();
            }
            preparer->add(std::move(chain->blocks));
            if (more) continue;

            // Complete: one replay from the genesis block.
            auto built = build_candidate_chain_prepared(*preparer, config, feature_hooks());
            preparer.reset();
            const std::unique_ptr<ChainJsonDraft> finished_draft = std::move(draft);
            if (!built)
                return fail(std::move(built).error().context(cat("official direct full chain from ", row.addr,
                                                                 " failed consensus replay")));
            VOVE_CHECK(check_fork_checkpoints(config.network_kind(), built->state.blocks));
            const LocalTip got = local_tip_of(built->state.blocks);
            report.best_peer_height = std::max({report.best_peer_height, got.height, tracked_height});
            // Adopted by height and tip, never by work; a seed that announced
            // more than it sent must have sent exactly its announced tip.
            auto wins = [&](const LocalTip& against) {
                bool adopt = got.height > against.height || (got.height == against.height && got.hash != against.hash);
                if (adopt && !is_all_ws(tracked_hash) && tracked_height > got.height) adopt = got.hash == tracked_hash;
                return adopt;
            };
            if (!wins(start)) break;
            const auto adopted = VOVE_TRY(save_official_candidate(
                config, held, OfficialCandidate{std::move(*built), 0},
                [&](const LoadedChain& stored, OfficialCandidate&) -> Result<bool> {
                    return wins(local_tip_of(stored.state.blocks));
                },
                true, finished_draft.get()));
            if (!adopted) break;
            add_count(report.chains_adopted);
            add_count(report.blocks_connected, adopted->height > start.height ? adopted->height - start.height : 0);
            return finish_official_report(config, report, std::move(held));
        }
    }
    return finish_official_report(config, report, std::move(held));
}

std::uint32_t overlap_start(std::uint32_t h, std::uint32_t d, std::uint32_t floor) {
    return std::max(h > d ? h - d : 0, std::min(h, floor));
}

namespace {

// Offers the seed's transactions to the stored mempool and saves (a save
// error is dropped); the number admitted.
std::uint64_t admit_seed_mempool(const Config& config, StoredChain& held, std::vector<Transaction> txs) {
    const std::size_t cap = std::min<std::size_t>(std::max<std::uint64_t>(config.mempool.max_transactions, 1), 2048);
    if (txs.size() > cap) txs.resize(cap);
    std::uint64_t accepted = 0;
    (void)update_chain(config, held, [&](LoadedChain& current) -> Status {
        for (const Transaction& tx : txs)
            if (accept_to_mempool(current, tx, config)) ++accepted;
        if (accepted == 0) return fail("nothing admitted");
        return {};
    });
    return accepted;
}

}  // namespace

Result<SyncReport> fetch_overlap_snapshot_from_official_seeds(const Config& config, std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
    const SeedFetchConstants& k = kOverlapFetch;
    const Deadline deadline(std::max(budget_ms, k.min_budget_ms));
    std::vector<SeedTipRow> rows = probe_seed_tips(config, *k.probe_ms);
    if (rows.size() > k.seeds_tried) rows.resize(k.seeds_tried);
    SyncReport report;
    if (rows.empty()) return finish_sync_report(config, report);
    StoredChain held = VOVE_TRY(load_local_chain_for_repair(config));

    for (const SeedTipRow& row : rows) {
        if (deadline.remaining() == 0) break;
        if (is_self_addr(config, row.addr)) continue;
        auto opened = VOVE_TRY(open_seed_session(config, row.addr, k, deadline, report, held));
        if (!opened) continue;
        SeedSession& session = *opened;
        report.best_peer_height = std::max(report.best_peer_height, row.height);
        const LocalTip start = local_tip_of(held.loaded.state.blocks);
        const std::uint32_t floor =
            config.is_mainnet() && start.height >= kMainnetCheckpointHeight ? kMainnetCheckpointHeight + 1 : 0;
        std::uint32_t tracked_height = row.height;
        std::string tracked_hash;
        std::uint32_t request_start = std::max(next_height(start.height), floor);
        bool floor_requested = request_start == floor;
        session.send(msg::GetChain{request_start});
        session.send(msg::GetHeaders{overlap_start(start.height, 512, floor)});
        std::uint64_t last_request = platform::monotonic_ms();
        std::uint64_t last_message = last_request;
        auto request_chain = [&](std::uint32_t from, bool with_headers) {
            if (with_headers) session.send(msg::GetHeaders{from});
            session.send(msg::GetChain{from});
            request_start = from;
            last_request = platform::monotonic_ms();
            if (from == floor) floor_requested = true;
        };
        auto local_tip = [&]() -> Result<LocalTip> {
            VOVE_CHECK(refresh_stored_chain(config, held));
            return local_tip_of(held.loaded.state.blocks);
        };

        while (deadline.remaining() > 0) {
            auto message = session.read(config, deadline.at());
            if (!message) {
                if (!is_idle(message.error())) {
                    if (!is_benign_peer_error(message.error())) add_count(report.peer_errors);
                    break;
                }
                (void)VOVE_TRY(local_tip());
                if (since(last_request) < 2000) continue;
                if (!floor_requested) {
                    session.send(msg::GetChain{floor});
                    floor_requested = true;
                    last_request = platform::monotonic_ms();
                    continue;
                }
                if (since(last_message) >= 10000) break;
                continue;
            }
            const std::uint64_t arrived = platform::monotonic_ms();
            last_message = arrived;

            auto announced = [&](std::uint32_t height, const std::string& hash) -> Status {
                if (height >= tracked_height) {
                    tracked_height = height;
                    tracked_hash = hash;
                }
                report.best_peer_height = std::max(report.best_peer_height, height);
                const LocalTip now = VOVE_TRY(local_tip());
                if (height == now.height && !is_all_ws(tracked_hash) && tracked_hash != now.hash) {
                    session.send(msg::GetHeaders{overlap_start(height, 512, floor)});
                    last_request = platform::monotonic_ms();
                }
                return {};
            };
            if (const auto* v = std::get_if<msg::Version>(&*message)) {
                VOVE_CHECK(announced(v->height, v->tip_hash));
            } else if (const auto* inv = std::get_if<msg::Inv>(&*message)) {
                VOVE_CHECK(announced(inv->height, inv->tip_hash));
            } else if (const auto* headers = std::get_if<msg::Headers>(&*message)) {
                if (headers->headers.empty()) continue;
                report.best_peer_height = std::max(report.best_peer_height, headers->headers.back().height);
                (void)VOVE_TRY(local_tip());
                const auto& blocks = held.loaded.state.blocks;
                std::optional<std::uint32_t> shared;
                for (auto it = headers->headers.rbegin(); it != headers->headers.rend(); ++it) {
                    if (it->height < blocks.size() && it->hash == hash_to_hex(hash_block_header(blocks[it->height].header))) {
                        shared = it->height;
                        break;
                    }
                }
                if (shared) {
                    const std::uint64_t from = std::uint64_t{*shared} + 1;
                    const std::uint64_t limit = std::max<std::uint64_t>({blocks.size(), report.best_peer_height, tracked_height});
                    if (from <= limit) request_chain(static_cast<std::uint32_t>(std::min<std::uint64_t>(from, UINT32_MAX)), false);
                } else if (!floor_requested) {
                    request_chain(floor, false);
                }
            } else if (auto* mempool = std::get_if<msg::Mempool>(&*message)) {
                VOVE_CHECK(refresh_stored_chain(config, held));
                add_count(report.txs_accepted, admit_seed_mempool(config, held, std::move(mempool->txs)));
            } else if (auto* chain = std::get_if<msg::Chain>(&*message)) {
                const std::size_t count = chain->blocks.size();
                if (count == 0) continue;
                if (count > config.p2p.max_blocks_per_message) return fail("too many blocks in chain message");
                const std::uint32_t s = chain->start_height;
                const SegmentOutcome outcome = VOVE_TRY(apply_segment(config, held, s, std::move(chain->blocks)));
                if (outcome.refused) {
                    add_count(report.peer_errors);
                    const LocalTip now = VOVE_TRY(local_tip());
                    request_chain(overlap_start(now.height, 2048, floor), true);
                    continue;
                }
                if (!outcome.changed) {
                    const LocalTip now = VOVE_TRY(local_tip());
                    const std::uint32_t back = s <= now.height ? (floor_requested ? overlap_start(now.height, 4096, floor) : floor)
                                                               : overlap_start(now.height, 512, floor);
                    if (back != request_start) {
                        request_chain(back, true);
                        continue;
                    }
                } else {
                    add_count(report.chains_adopted);
                    add_count(report.blocks_connected,
                              outcome.new_height > outcome.old_height ? outcome.new_height - outcome.old_height : 0);
                }
                if (count == config.p2p.max_blocks_per_message && deadline.remaining() > 0) {
                    const std::uint64_t from = std::uint64_t{s} + count;
                    session.send(msg::GetChain{static_cast<std::uint32_t>(std::min<std::uint64_t>(from, UINT32_MAX))});
                    request_start = static_cast<std::uint32_t>(std::min<std::uint64_t>(from, UINT32_MAX));
                    last_request = platform::monotonic_ms();
                }
                const LocalTip now = VOVE_TRY(local_tip());
                const std::uint32_t target = std::max(report.best_peer_height, tracked_height);
                if (target != 0 && now.height >= target) {
                    if (is_all_ws(tracked_hash) || tracked_hash == now.hash || now.height > target) break;
                }
                const bool moved = now.height > start.height || now.hash != start.hash;
                if (moved && !(now.height < tracked_height && since(arrived) <= 500)) break;
            }
        }
        const LocalTip now = VOVE_TRY(local_tip());
        if (now.height > start.height || now.hash != start.hash) break;
    }
    return finish_sync_report(config, report);
}

}  // namespace vove
