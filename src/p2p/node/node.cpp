#include "p2p/node/node.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/node/node_tasks.h"
#include "p2p/node/session.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "peers/peer_registry.h"
#include "peers/seeds.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/stderr_lines.h"
#include "platform/threads.h"
#include "sync/relay.h"
#include "util/text.h"

namespace vove {

namespace {

using namespace std::chrono_literals;

constexpr auto kDialTimeout = 3s;
constexpr auto kAcceptWait = 100ms;
// A peer that spoke and then said nothing for this long may give its slot to
// a newcomer: an honest one sends its tip again every six seconds or so.
constexpr std::uint64_t kSpokenSilenceMs = 20000;
// Inbound threads beyond the slots, of sessions ended to make room and not
// gone yet (on a loaded machine a thread takes a while to see its close).
constexpr std::uint64_t kMaxEndingInbound = 64;
// How long a newcomer waits for those threads to go when they are at their
// cap. A crowd that dials again the moment it is ended can keep them there
// on a busy machine; closing every newcomer meanwhile would lock an honest
// peer out, so the accept loop waits instead (later newcomers wait in the
// listen backlog), and the crowd can end sessions no faster than they go.
constexpr std::uint64_t kEndingInboundWaitMs = 2000;

// Binds the first address the text resolves to that takes a listener.
Result<platform::TcpListener> open_listener(const std::string& bind) {
    const auto addresses = VOVE_TRY(platform::resolve_socket_address(bind));
    if (addresses.empty()) return fail("could not resolve to any addresses");
    Error last("could not resolve to any addresses");
    for (const platform::SocketAddress& address : addresses) {
        auto listener = platform::TcpListener::bind(address, 128);
        if (listener) return std::move(*listener);
        last = std::move(listener).error();
    }
    return fail(std::move(last));
}

// Whether a newcomer may have an inbound slot: one is free, or an
// unprotected session was ended to make one (inbound_slots.h). Sessions being
// ended run until their threads notice, so these are capped too: at the cap
// the newcomer waits a while for them to go.
bool make_inbound_room(const Config& config, NodeState& state, std::uint64_t now_ms) {
    const std::uint64_t max = config.p2p.max_inbound_peers;
    if (max == 0) return false;
    const std::uint64_t give_up = platform::monotonic_ms() + kEndingInboundWaitMs;
    while (state.inbound_sessions.load() >= max + kMaxEndingInbound) {
        if (platform::monotonic_ms() >= give_up) return false;
        platform::sleep_ms(5);
    }
    if (state.inbound.occupied() < max) return true;
    return state.inbound.make_room(now_ms, kSpokenSilenceMs);
}

}  // namespace

void p2p_accept_loop(platform::TcpListener listener, Config config, std::shared_ptr<NodeState> state,
                     std::function<std::uint64_t()> now_ms) {
    SessionTiming timing;
    timing.now_ms = now_ms;
    const auto now = [&] { return now_ms ? now_ms() : platform::monotonic_ms(); };
    for (;;) {
        auto accepted = listener.accept_within(kAcceptWait);
        if (!accepted) {
            const Error& error = accepted.error();
            if (error.is_io(IoKind::timed_out) || error.is_io(IoKind::would_block)) continue;
            state->stderr_lines.print("p2p accept error", "p2p accept error: " + error.display());
            platform::sleep_ms(1000);
            continue;
        }
        if (!make_inbound_room(config, *state, now())) continue;  // closed unanswered
        const auto slot = state->inbound.add(accepted->stream, accepted->remote.ip, now());
        if (!slot) continue;  // no descriptor left for it: closed unanswered
        state->inbound_sessions.fetch_add(1);
        // std::function wants a copyable body: the stream travels in a shared box.
        auto stream = std::make_shared<platform::TcpStream>(std::move(accepted->stream));
        const platform::SocketAddress remote = accepted->remote;
        const bool started = platform::spawn_detached([stream, remote, config, state, slot = *slot, timing] {
            run_inbound_session(std::move(*stream), remote, config, state, slot, timing);
        });
        if (!started) {
            // The slot is back before the peer sees the close.
            state->inbound.remove(slot->id);
            state->inbound_sessions.fetch_sub(1);
            stream->close();
            state->stderr_lines.print("p2p accept error", "p2p accept error: failed to start a session thread");
            platform::sleep_ms(1000);
        }
    }
}

void deferred_save_loop(Config config, std::shared_ptr<NodeState> state, const std::atomic<bool>* stop) {
    std::optional<platform::FileIdentity> tried;
    while (stop == nullptr || !stop->load()) {
        platform::sleep_ms(kDeferredSaveCheckMs);
        // A command beside the node (mine, send) saved chain.json: the
        // sessions hear of it now, not at the main loop's next pass.
        (void)take_disk_changes(config, *state, tried);
        std::vector<Transaction> relay;
        TipSummary tip;
        {
            const ChainChangeLock guard(*state);
            if (!save_if_overdue(config, *state, guard, relay)) continue;
            tip = state->tip;
        }
        (void)relay_off_loop(state, config, std::move(relay), tip);
    }
}

void peer_files_loop(Config config, std::shared_ptr<NodeState> state, const std::atomic<bool>* stop) {
    while (stop == nullptr || !stop->load()) {
        platform::sleep_ms(kPeerFilesFlushMs);
        if (auto flushed = flush_peer_book(config, state->book); !flushed)
            state->stderr_lines.print("peer book", "peer book not saved: " + flushed.error().display_chain());
        if (auto flushed = state->registry.flush(config.node.data_dir, registry_now()); !flushed)
            state->stderr_lines.print("peer registry",
                                      "peer registry not saved: " + flushed.error().display_chain());
    }
}

bool relay_off_loop(const std::shared_ptr<NodeState>& state, const Config& config, std::vector<Transaction> txs,
                    const TipSummary& tip) {
    if (txs.empty()) return true;
    // Taken before the thread starts, so the cap holds however fast callers come.
    std::uint32_t running = state->loop_relays.load();
    do {
        if (running >= kMaxLoopRelays) {
            state->stderr_lines.print("p2p relay dropped",
                                      cat("p2p relay dropped: ", txs.size(), " transaction(s), ", running,
                                          " relays still under way"));
            return false;
        }
    } while (!state->loop_relays.compare_exchange_weak(running, running + 1));
    auto batch = std::make_shared<std::vector<Transaction>>(std::move(txs));
    const bool started = platform::spawn_detached([state, config, batch, tip] {
        for (const Transaction& tx : *batch) (void)relay_tx(config, tx, "", tip);
        state->loop_relays.fetch_sub(1);
    });
    if (started) return true;
    state->loop_relays.fetch_sub(1);
    state->stderr_lines.print("p2p relay dropped", cat("p2p relay dropped: ", batch->size(),
                                                       " transaction(s), no thread to run it"));
    return false;
}

NodeMainLoop::NodeMainLoop(Config config, std::shared_ptr<NodeState> state)
    : config_(std::move(config)), state_(std::move(state)) {}

std::chrono::seconds NodeMainLoop::pass_interval(const Config& config) {
    return std::chrono::seconds(std::clamp<std::uint64_t>(config.p2p.connect_interval_secs, 1, 3));
}

namespace {

// A dial thread: connects and on success becomes the outbound session,
// which tells the book how the dial went (a connection alone is no good
// dial: a host that accepts and closes would be one); a failed connect is
// noted here. The address leaves `dialling` only once a made connection
// counts as a live session, so the cap never undercounts. A book address
// that names a host is bounded by the group of the IP it reached: past the
// bound the connection is closed unused, and the group is kept for the next
// pass's choice.
void dial_peer_thread_main(const std::string& addr, const Config& config, const std::shared_ptr<NodeState>& state) {
    auto connection = connect_with_timeout(addr, kDialTimeout);
    if (!connection) note_peer_dial(state->book, addr, false);
    bool over_bound = false;
    {
        auto guard = state->active_mutex.lock();
        state->dialling.erase(addr);
        const auto claim = state->outbound_claims.find(addr);
        if (connection && claim != state->outbound_claims.end() && !claim->second.seed) {
            const std::string group = address_group_text(connection->remote.ip);
            if (group != claim->second.group) {
                if (!address_group_text_of(addr).empty() || group.empty()) {
                    claim->second.group = group;
                } else {
                    state->dialled_groups[addr] = group;
                    const std::optional<std::string> teller = claim->second.teller;
                    state->outbound_claims.erase(claim);
                    std::vector<OutboundClaim> others;
                    for (const auto& [_, other] : state->outbound_claims) others.push_back(other);
                    over_bound = OutboundCounts(others).at_bound(teller, group);
                    if (!over_bound) state->outbound_claims[addr] = OutboundClaim{teller, group, false};
                }
            }
        }
        if (!connection || over_bound) state->outbound_claims.erase(addr);
        else state->outbound_sessions.fetch_add(1);
    }
    if (!connection || over_bound) return;
    outbound_peer_thread_main(addr, std::move(*connection), config, state);
}

// The configured seeds as the dial loop takes them: canonical, once each,
// the node's own left out.
std::vector<std::string> dialled_seeds(const Config& config, const SelfAddrContext& self) {
    std::vector<std::string> seeds;
    for (const std::string& seed : configured_seed_peers(config)) {
        std::string addr = normalize_peer_addr(seed);
        if (addr.empty() || self.is_self(addr) || std::ranges::find(seeds, addr) != seeds.end()) continue;
        seeds.push_back(std::move(addr));
    }
    return seeds;
}

}  // namespace

bool NodeMainLoop::start_dial(const std::string& addr, OutboundClaim claim) {
    {
        auto guard = state_->active_mutex.lock();
        // A claim lasts from the dial's start to its session's end, so an
        // address between its connect and its session's start is not dialled
        // twice (the second session, not admitted, would end the first's claim).
        if (state_->active.contains(addr) || state_->outbound_claims.contains(addr)) return false;
        state_->dialling.insert(addr);
        state_->outbound_claims[addr] = std::move(claim);
    }
    const bool spawned = platform::spawn_detached(
        [addr, config = config_, state = state_] { dial_peer_thread_main(addr, config, state); });
    if (!spawned) {
        auto guard = state_->active_mutex.lock();
        state_->dialling.erase(addr);
        state_->outbound_claims.erase(addr);
    }
    return spawned;
}

std::size_t NodeMainLoop::dial_peers() {
    const SelfAddrContext self(config_);
    const std::vector<std::string> seeds = dialled_seeds(config_, self);
    std::size_t started = 0;
    // The configured seeds first, every pass, past every bound: a crowd in
    // the book can neither keep the node from them nor make them wait.
    for (const std::string& seed : seeds)
        if (start_dial(seed, OutboundClaim{std::nullopt, {}, true})) ++started;

    std::vector<DialCandidate> candidates;
    {
        const platform::MutexGuard lock(state_->book.mutex);
        candidates.reserve(state_->book.peers.size());
        for (const std::string& addr : state_->book.peers) {
            if (std::ranges::find(seeds, addr) != seeds.end()) continue;
            const auto teller = state_->book.told_by.find(addr);
            candidates.push_back(DialCandidate{
                addr, teller == state_->book.told_by.end() ? std::nullopt : std::optional(teller->second),
                address_group_text_of(addr), state_->book.good_dials.contains(addr)});
        }
    }
    std::erase_if(candidates, [&](const DialCandidate& c) { return self.is_self(c.addr); });
    const std::uint64_t max_started = config_.p2p.max_outbound_peers;
    const std::uint64_t max_pending = 2 * std::max<std::uint64_t>(max_started, 1);
    std::vector<OutboundClaim> claims;
    std::size_t limit = 0;
    {
        auto guard = state_->active_mutex.lock();
        std::erase_if(candidates, [&](const DialCandidate& c) VOVE_REQUIRES(state_->active_mutex) {
            return state_->active.contains(c.addr) || state_->outbound_claims.contains(c.addr);
        });
        // A host name is bounded by the group its last dial reached.
        std::erase_if(state_->dialled_groups, [&](const auto& entry) VOVE_REQUIRES(state_->active_mutex) {
            return std::ranges::none_of(candidates, [&](const DialCandidate& c) { return c.addr == entry.first; }) &&
                   !state_->outbound_claims.contains(entry.first);
        });
        for (DialCandidate& c : candidates)
            if (c.group.empty())
                if (const auto it = state_->dialled_groups.find(c.addr); it != state_->dialled_groups.end())
                    c.group = it->second;
        std::size_t seed_claims = 0, seed_dials = 0;
        claims.reserve(state_->outbound_claims.size());
        for (const auto& [addr, claim] : state_->outbound_claims) {
            claims.push_back(claim);
            if (!claim.seed) continue;
            ++seed_claims;
            if (state_->dialling.contains(addr)) ++seed_dials;
        }
        // The seeds' dials and sessions count against none of these.
        const std::uint64_t pending = state_->dialling.size() - std::min(seed_dials, state_->dialling.size());
        const std::uint64_t all = state_->outbound_sessions.load() + state_->dialling.size();
        const std::uint64_t live = all - std::min<std::uint64_t>(seed_claims, all);
        if (pending < max_pending && live < kMaxLiveOutboundSessions)
            limit = static_cast<std::size_t>(
                std::min({max_started, max_pending - pending, kMaxLiveOutboundSessions - live}));
    }
    if (limit == 0 || candidates.empty()) return started;
    std::map<std::string, const DialCandidate*> by_addr;
    for (const DialCandidate& c : candidates) by_addr[c.addr] = &c;
    for (const std::string& addr : turns_.choose(candidates, claims, limit)) {
        const DialCandidate& c = *by_addr.at(addr);
        if (start_dial(addr, OutboundClaim{c.teller, c.group, false})) ++started;
    }
    return started;
}

bool NodeMainLoop::sync_with_disk() {
    std::vector<Transaction> relay;
    NodeTick tick;
    TipSummary tip;
    bool readable = false;
    {
        const ChainChangeLock guard(*state_);
        // What the saver's look at chain.json admitted is relayed here, as
        // if this pass had found it.
        relay = std::exchange(state_->disk_relay, {});
        readable = update_node_chain(config_, *state_, guard, [](LoadedChain&) -> Result<bool> { return false; },
                                     &relay, false)
                       .has_value();
        if (readable && tick_schedule_.take_if_due()) {
            (void)update_node_chain(config_, *state_, guard, SelfLockingChange{[&](LoadedChain& held) -> Result<bool> {
                tick = run_node_tick_task(config_, held);
                return tick.chain_changed;
            }}, &relay);
            if (tick.outbox_error && outbox_notice_schedule_.take_if_due())
                state_->stderr_lines.print("wallet outbox", cat("wallet outbox not reconciled: ",
                                                                tick.outbox_error->display_chain()));
        }
        tip = state_->tip;
    }
    // The relay list, then the tick list: a transaction on both is announced twice.
    relay.insert(relay.end(), tick.announce.begin(), tick.announce.end());
    (void)relay_off_loop(state_, config_, std::move(relay), tip);
    return readable;
}

void NodeMainLoop::print_status() {
    state_->stderr_lines.flush();
    // The figures are copied under the three locks and printed after them,
    // and the line never waits for stdout's reader: this loop also dials,
    // takes in chain.json and catches up.
    TipSummary tip;
    std::size_t mempool = 0, peers = 0, active = 0;
    {
        auto chain_guard = state_->chain_mutex.lock();
        const platform::MutexGuard book_guard(state_->book.mutex);
        auto active_guard = state_->active_mutex.lock();
        tip = state_->tip;
        mempool = state_->chain().loaded.state.mempool.size();
        peers = state_->book.peers.size();
        active = state_->active.size();
    }
    print_line(cat("p2p status height=", tip.height, " tip=", tip.tip_hash, " mempool=", mempool, " peers=", peers,
                   " active=", active));
}

void NodeMainLoop::print_line(std::string line) {
    if (dropped_status_lines_ > 0) line += cat(" dropped=", dropped_status_lines_);
    if (status_out_.write_line(line)) dropped_status_lines_ = 0;
    else ++dropped_status_lines_;
}

void NodeMainLoop::run_pass() {
    dial_peers();
    sync_with_disk();
    if (catch_up_schedule_.take_if_due()) run_node_catch_up_task(config_);
    print_status();
}

void NodeMainLoop::run_forever() {
    for (;;) {
        run_pass();
        platform::sleep_ms(static_cast<std::uint64_t>(pass_interval(config_).count()) * 1000);
    }
}

Result<platform::FileLock> lock_node_data_dir(const Config& config) {
    const std::filesystem::path dir = storage_paths(config).data_dir;
    VOVE_CHECK(platform::create_dir_all(dir));
    auto taken = VOVE_TRY(with_context(platform::take_process_lock(dir / kNodeLockFile),
                                       cat("cannot lock the data directory ", dir.string(), " for this node")));
    if (!taken.lock)
        return fail(cat("another vove node (pid ", taken.holder_pid.empty() ? "unknown" : taken.holder_pid,
                        ") is running on the data directory ", dir.string()));
    return std::move(*taken.lock);
}

Result<StoredPeerBook> seed_peer_book(const Config& config) {
    return update_peer_book(config, [&](PeerAddrSet& stored) {
        const SelfAddrContext self(config);
        for (const std::string& seed : configured_seed_peers(config))
            if (!self.is_self(seed)) stored.insert(normalize_peer_addr(seed));
    });
}

Status run_p2p_node(Config config) {
    if (!config.p2p.enabled) return fail("p2p.enabled=false in config; set it true for node mode");
    platform::keep_running_when_readers_go();
    // A stderr nobody reads holds no thread of the node (its lines drop).
    platform::stop_waiting_for_stderr();
    // Held until the process ends: two nodes would write one chain.json and
    // one peer book over each other.
    const platform::FileLock node_lock = VOVE_TRY(lock_node_data_dir(config));
    // Every handshake announces the id: one that cannot be had stops the
    // node here, with its reason, instead of failing each Version. It is
    // read once: the node is one peer for its whole life, and every thread
    // gets it with its copy of the configuration.
    config.p2p.node_id = VOVE_TRY(load_or_create_node_id(config.node.data_dir));
    StoredChain chain = VOVE_TRY(open_stored_chain(config, feature_hooks()));
    StoredPeerBook book = VOVE_TRY(seed_peer_book(config));
    auto state = std::make_shared<NodeState>(std::move(chain), std::move(book));
    // The sessions answer from memory; an unreadable registry starts empty
    // and its writer says why.
    state->registry.adopt(load_peer_registry(config.node.data_dir).value_or(std::vector<P2PObservedPeer>{}));

    std::optional<platform::TcpListener> listener;
    if (auto opened = open_listener(config.p2p.bind)) {
        VOVE_CHECK(opened->set_nonblocking(true));
        listener = std::move(*opened);
    } else {
        platform::write_stderr_line(cat("p2p inbound listener disabled on ", config.p2p.bind, ": ",
                                        opened.error().display(), ". Continuing outbound-only."));
        // Every thread below gets its copy with it: no Version, beacon or
        // banner offers the bind address that failed.
        config.p2p.listener_closed = true;
    }

    const bool lan = config.network_kind() == NetworkKind::regtest_lan;
    if (lan) VOVE_CHECK(start_lan_discovery(config, state));
    // Its lines to stdout, from the first, never wait for stdout's reader.
    NodeMainLoop loop(config, state);
    if (listener) {
        auto box = std::make_shared<platform::TcpListener>(std::move(*listener));
        if (!platform::spawn_detached([box, config, state] { p2p_accept_loop(std::move(*box), config, state); }))
            return fail("failed to start the p2p accept thread");
        loop.print_line("ZAV P2P node listening on " + config.p2p.bind);
    } else {
        loop.print_line("ZAV P2P node running outbound-only; inbound bind " + config.p2p.bind + " unavailable");
    }
    if (!platform::spawn_detached([config, state] { deferred_save_loop(config, state); }))
        return fail("failed to start the node's saver thread");
    if (!platform::spawn_detached([config, state] { peer_files_loop(config, state); }))
        return fail("failed to start the node's peer-file thread");
    loop.print_line(cat("Network=", config.network.name, " advertise_addr=", announced_listen_addr(config),
                        " automatic_discovery=", lan ? "lan" : "dns",
                        " public_seed_domains=", configured_seed_peers(config).size()));
    loop.run_forever();
}

}  // namespace vove
