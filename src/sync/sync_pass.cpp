#include "sync/sync_pass.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/network_params.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
#include "platform/clock.h"
#include "sync/replies.h"
#include "sync/sync_client.h"
#include "util/text.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kQuickConnectMs = 1800;
constexpr std::uint64_t kFullConnectMs = 3500;
constexpr std::uint32_t kMainnetResumeHeight = kMainnetCheckpointHeight + 1;  // just past the checkpoint

struct LocalTip {
    std::uint32_t height = 0;
    std::string hash;
    bool operator==(const LocalTip&) const = default;
};

Result<LocalTip> local_tip(const Config& config) {
    const ChainSnapshot chain = VOVE_TRY(load_chain_snapshot(config, feature_hooks()));
    return LocalTip{chain_tip_height(chain->loaded.state), hash_to_hex(chain_tip_hash(chain->loaded.state))};
}

std::uint64_t left_ms(std::uint64_t deadline) {
    const std::uint64_t now = platform::monotonic_ms();
    return deadline > now ? deadline - now : 0;
}

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }

bool is_idle(const Error& error) { return error.is_io(IoKind::timed_out) || error.is_io(IoKind::would_block); }

// One dialled peer: the connection, a reader over its duplicate, and what
// the peer announced so far.
struct Session {
    platform::TcpStream stream;
    std::string source_group;  // of the socket address dialled
    std::optional<LineReader> reader;
    std::uint32_t best_seen = 0;
    std::string best_seen_hash;
    LocalTip previous;
    std::uint64_t progress_ms = 0;

    // Version and Inv raise what the peer is known to hold.
    void note_announcement(const WireMessage& message, SyncReport& report) {
        std::uint32_t height = 0;
        const std::string* hash = nullptr;
        if (const auto* v = std::get_if<msg::Version>(&message)) height = v->height, hash = &v->tip_hash;
        else if (const auto* inv = std::get_if<msg::Inv>(&message)) height = inv->height, hash = &inv->tip_hash;
        else return;
        if (height >= best_seen) best_seen_hash = *hash;
        best_seen = std::max(best_seen, height);
        report.best_peer_height = std::max(report.best_peer_height, height);
    }

    // After a message: a moved tip counts as progress.
    Result<LocalTip> note_tip(const Config& config) {
        LocalTip now = VOVE_TRY(local_tip(config));
        if (now != previous) {
            previous = now;
            progress_ms = platform::monotonic_ms();
        }
        return now;
    }
};

Result<Session> open_session(std::string_view target, std::uint64_t connect_ms,
                             std::chrono::milliseconds receive, std::chrono::milliseconds send, SyncReport& report) {
    Session session;
    PeerConnection connection = VOVE_TRY(connect_with_timeout(target, std::chrono::milliseconds(connect_ms)));
    session.stream = std::move(connection.stream);
    session.source_group = address_group_text(connection.remote.ip);
    add_count(report.peers_contacted);
    VOVE_CHECK(session.stream.set_read_timeout(receive));
    VOVE_CHECK(session.stream.set_write_timeout(send));
    session.reader.emplace(VOVE_TRY(LineReader::over(session.stream)));
    return session;
}

// Our greeting and the opening requests; send errors surface at the next read.
void send_opening(const Config& config, Session& session, std::uint32_t from) {
    if (const auto tip = load_tip_summary(config, feature_hooks())) (void)send_version(session.stream, config, *tip);
    (void)send_wire_message(session.stream, msg::GetAddr{});
    (void)send_wire_message(session.stream, msg::GetPeerList{});
    (void)send_wire_message(session.stream, msg::GetMempool{});
    (void)send_wire_message(session.stream, msg::GetHeaders{from});
    (void)send_wire_message(session.stream, msg::GetChain{from});
}

void request_pair(Session& session, std::uint32_t from) {
    (void)send_wire_message(session.stream, msg::GetHeaders{from});
    (void)send_wire_message(session.stream, msg::GetChain{from});
}

Status quick_session(const Config& config, std::string_view target, std::uint64_t connect_ms,
                     std::uint64_t deadline, SyncReport& report, PassRelays& relays) {
    Session session = VOVE_TRY(open_session(target, connect_ms, 900ms, 2500ms, report));
    const LocalTip start = VOVE_TRY(local_tip(config));
    const std::uint32_t first = start.height == UINT32_MAX ? start.height : start.height + 1;
    send_opening(config, session, first);
    std::set<std::uint32_t> requested{first};
    std::size_t cursor = 0;
    session.previous = start;
    session.progress_ms = platform::monotonic_ms();

    while (platform::monotonic_ms() < deadline) {
        auto message = read_wire_message_across_cores(*session.reader, config.p2p.max_message_bytes, deadline);
        if (!message) {
            if (!is_idle(message.error()))
                return is_benign_peer_error(message.error()) ? Status{} : fail(std::move(message).error());
            if (platform::monotonic_ms() >= deadline) return {};
            // Idle: one request further back, over the heights as they are now.
            const LocalTip local = VOVE_TRY(local_tip(config));
            const std::uint32_t view = std::max({report.best_peer_height, session.best_seen, local.height});
            const bool differ = session.best_seen == local.height && !is_blank(session.best_seen_hash) &&
                                session.best_seen_hash != local.hash;
            const auto heights = sync_request_heights(local.height, view, differ);
            bool sent = false;
            while (cursor < heights.size()) {
                const std::uint32_t h = heights[cursor++];
                if (requested.insert(h).second) {
                    request_pair(session, h);
                    sent = true;
                    break;
                }
            }
            if (!sent && platform::monotonic_ms() - session.progress_ms >= 3000) return {};
            continue;
        }
        session.note_announcement(*message, report);
        VOVE_CHECK(handle_sync_message(config, {target, session.source_group}, std::move(*message), session.stream,
                                       report, &relays));
        const LocalTip local = VOVE_TRY(session.note_tip(config));
        if (session.best_seen != 0 && local.height >= session.best_seen &&
            (local.height > session.best_seen || is_blank(session.best_seen_hash) ||
             session.best_seen_hash == local.hash))
            return {};
    }
    return {};
}

Status full_session(const Config& config, std::string_view target, std::uint32_t goal_target,
                    std::uint64_t deadline, SyncReport& report, PassRelays& relays) {
    const std::uint64_t connect_ms = std::min(left_ms(deadline), kFullConnectMs);
    if (connect_ms == 0) return {};
    Session session = VOVE_TRY(open_session(target, connect_ms, 12s, 5s, report));
    const LocalTip start = VOVE_TRY(local_tip(config));
    const std::uint32_t from =
        config.is_mainnet() && start.height >= kMainnetResumeHeight - 1 ? kMainnetResumeHeight : 0;
    send_opening(config, session, from);
    std::uint64_t last_request = platform::monotonic_ms();
    session.progress_ms = last_request;
    session.previous = start;

    while (platform::monotonic_ms() < deadline) {
        auto message = read_wire_message_across_cores(*session.reader, config.p2p.max_message_bytes, deadline);
        if (!message) {
            if (!is_idle(message.error()))
                return is_benign_peer_error(message.error()) ? Status{} : fail(std::move(message).error());
            const std::uint64_t now = platform::monotonic_ms();
            if (now - last_request > 3000) {
                request_pair(session, from);
                last_request = now;
            }
            if (now - session.progress_ms > 17000) return {};
            continue;
        }
        session.note_announcement(*message, report);
        VOVE_CHECK(handle_sync_message(config, {target, session.source_group}, std::move(*message), session.stream,
                                       report, &relays));
        const LocalTip local = VOVE_TRY(session.note_tip(config));
        const std::uint32_t goal = session.best_seen != 0 ? session.best_seen : goal_target;
        if (goal == 0 || local.height < goal) continue;
        if (!is_blank(session.best_seen_hash) && session.best_seen >= local.height) {
            if (session.best_seen_hash == local.hash) return {};
            continue;
        }
        return {};
    }
    return {};
}

std::vector<std::string> quick_targets(const Config& config, std::size_t count) {
    if (auto targets = select_relay_targets(config, count)) return std::move(*targets);
    if (auto candidates = bootstrap_peer_candidates(config, platform::unix_time_secs())) return std::move(*candidates);
    return {};
}

}  // namespace

namespace {

// The passes proper; what their messages would relay waits in `relays`.
Result<SyncReport> full_pass(const Config& config, std::uint32_t target, std::uint64_t budget_ms, PassRelays& relays);

Result<SyncReport> quick_pass(const Config& config, std::uint64_t peer_count, std::uint64_t budget_ms,
                              PassRelays& relays) {
    const std::uint64_t deadline = deadline_after_ms(budget_ms);
    const std::uint64_t doubled = peer_count > UINT64_MAX / 2 ? UINT64_MAX : 2 * peer_count;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(doubled, 32));
    SyncReport report;
    const std::vector<std::string> targets = quick_targets(config, count);
    for (std::size_t i = 0; i < targets.size() && i < count; ++i) {
        if (platform::monotonic_ms() >= deadline) break;
        if (is_self_addr(config, targets[i])) continue;
        const std::uint64_t connect_ms = std::min(left_ms(deadline), kQuickConnectMs);
        if (connect_ms != 0 && !quick_session(config, targets[i], connect_ms, deadline, report, relays))
            add_count(report.peer_errors);
        const LocalTip local = VOVE_TRY(local_tip(config));
        const std::uint32_t best = report.best_peer_height;
        if (best != 0 && (best < local.height ||
                          (best == local.height && (report.blocks_connected != 0 || report.chains_adopted != 0))))
            break;
    }
    const LocalTip local = VOVE_TRY(local_tip(config));
    if (budget_ms >= 6000 && report.best_peer_height > local.height) {
        const std::uint64_t remaining = std::min<std::uint64_t>(left_ms(deadline), 60000);
        if (remaining >= 1500)
            merge_sync_report(report, VOVE_TRY(full_pass(config, report.best_peer_height, remaining, relays)));
    }
    return report;
}

Result<SyncReport> full_pass(const Config& config, std::uint32_t target, std::uint64_t budget_ms, PassRelays& relays) {
    const std::uint64_t deadline = deadline_after_ms(std::max<std::uint64_t>(budget_ms, 3000));
    const std::size_t count = std::clamp<std::size_t>(config.p2p.max_outbound_peers, 8, 24);
    auto selected = select_relay_targets(config, count);
    const std::vector<std::string> candidates = selected ? std::move(*selected) : configured_seed_peers(config);
    std::set<std::string> seeds;
    for (const std::string& seed : configured_seed_peers(config)) seeds.insert(normalize_peer_addr(seed));

    SyncReport report;
    std::size_t next = 0;
    for (int sessions = 0; sessions < 4; ++sessions) {
        std::optional<std::string> usable;
        while (!usable && next < candidates.size() && platform::monotonic_ms() < deadline) {
            const std::string& candidate = candidates[next++];
            if (is_self_addr(config, candidate)) continue;
            const bool seed = seeds.contains(normalize_peer_addr(candidate));
            // A seed is asked even when its probe fails; no failed probe counts.
            const auto probe = connect_and_handshake(config, candidate, 900ms);
            if (!probe) {
                if (seed) usable = candidate;
                continue;
            }
            report.best_peer_height = std::max(report.best_peer_height, probe->height);
            if (target == 0 || seed || probe->height >= target) usable = candidate;
        }
        if (!usable) break;
        const LocalTip before = local_tip(config).value_or(LocalTip{});
        if (!full_session(config, *usable, target, deadline, report, relays)) add_count(report.peer_errors);
        const LocalTip after = VOVE_TRY(local_tip(config));
        if (after != before) {
            // On top of what the handlers counted: the session's net change.
            add_count(report.chains_adopted);
            add_count(report.blocks_connected, after.height > before.height ? after.height - before.height : 0);
        }
        if (after.height >= target) break;
    }
    return report;
}

// A pass's relays go out once its sessions are over, never inside one.
Result<SyncReport> finish_pass(const Config& config, Result<SyncReport> report, PassRelays relays) {
    send_pass_relays(config, std::move(relays));
    return finish_sync_report(config, VOVE_TRY(std::move(report)));
}

}  // namespace

Result<SyncReport> run_quick_sync(const Config& config, std::uint64_t peer_count, std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
    PassRelays relays;
    auto report = quick_pass(config, peer_count, budget_ms, relays);
    return finish_pass(config, std::move(report), std::move(relays));
}

Result<SyncReport> run_full_sync(const Config& config, std::uint32_t target, std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return finish_sync_report(config, SyncReport{});
    PassRelays relays;
    auto report = full_pass(config, target, budget_ms, relays);
    return finish_pass(config, std::move(report), std::move(relays));
}

}  // namespace vove
