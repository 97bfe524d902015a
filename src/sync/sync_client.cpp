#include "sync/sync_client.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "sync/block_relay.h"
#include "sync/relay.h"
#include "sync/replies.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::size_t kMaxAddrsTaken = 128;
constexpr std::uint64_t kMaxMempoolOffered = 2048;

std::uint32_t next_height(std::uint32_t height) { return height == UINT32_MAX ? height : height + 1; }

Result<ChainSnapshot> local_chain(const Config& config) { return load_chain_snapshot(config, feature_hooks()); }

// Whether a peer at (height, tip hash) has something we lack: a higher chain,
// or another tip at our height (compared byte for byte).
bool peer_may_lead(const ChainState& chain, std::uint32_t height, std::string_view tip_hash) {
    const std::uint32_t local = chain_tip_height(chain);
    return height > local || (height == local && hash_to_hex(chain_tip_hash(chain)) != tip_hash);
}

Status search_fork_if_behind(const Config& config, platform::TcpStream& socket, std::uint32_t height,
                             std::string_view tip_hash) {
    const ChainSnapshot chain = VOVE_TRY(local_chain(config));
    const ChainState& state = chain->loaded.state;
    if (!peer_may_lead(state, height, tip_hash)) return {};
    return request_fork_search(socket, state.blocks, height, tip_hash);
}

// Our new tip to every relay target but the peer it came from; best effort.
// A pass keeps it for after its sessions.
void relay_new_tip(const Config& config, std::string_view peer, PassRelays* deferred) {
    if (deferred != nullptr) {
        deferred->tip_moved = true;
        deferred->tip_source = std::string(peer);
        return;
    }
    const auto chain = local_chain(config);
    const auto tip = load_tip_summary(config, feature_hooks());
    if (!chain || !tip) return;
    (void)relay_block(config, peer, *tip, relay_window(config, (*chain)->loaded.state.blocks));
}

void relay_accepted(const Config& config, std::string_view peer, const std::vector<Transaction>& txs,
                    PassRelays* deferred) {
    if (txs.empty()) return;
    if (deferred != nullptr) {
        // Bounded as the mempool a pass takes in is: a few peers' offers.
        for (const Transaction& tx : txs) deferred->txs.emplace_back(std::string(peer), tx);
        return;
    }
    const auto tip = load_tip_summary(config, feature_hooks());
    if (!tip) return;
    for (const Transaction& tx : txs) (void)relay_tx(config, tx, peer, *tip);
}

Status on_version(const Config& config, const SyncPeer& peer, const msg::Version& version,
                  platform::TcpStream& socket, SyncReport& report) {
    VOVE_CHECK(check_peer_protocol(version.protocol));
    VOVE_CHECK(check_peer_network_identity(config, version.network, version.magic, version.genesis_hash));
    const ObservedPeerReport observed{std::string(peer.addr), version.node_id,      version.listen_addr,
                                      version.height,         version.tip_hash,     version.user_agent,
                                      version.role,           version.miner_address, std::string(peer.source_group)};
    VOVE_CHECK(record_observed_peer(config.node.data_dir, observed, registry_now()));
    report.best_peer_height = std::max(report.best_peer_height, version.height);
    return search_fork_if_behind(config, socket, version.height, version.tip_hash);
}

Status on_chain(const Config& config, std::string_view peer, msg::Chain chain, platform::TcpStream& socket,
                SyncReport& report, PassRelays* deferred) {
    const std::uint64_t n = chain.blocks.size();
    if (n > config.p2p.max_blocks_per_message) return fail("too many blocks in chain message");
    if (n == 0) return {};
    const std::uint32_t start = chain.start_height;
    // Only the height is kept: a snapshot still held when the page is
    // applied would make update_local_chain change a copy of the whole chain.
    const std::uint32_t seen_height = chain_tip_height(VOVE_TRY(local_chain(config))->loaded.state);
    if (start > next_height(seen_height)) {
        VOVE_CHECK(send_wire_message(socket, msg::GetChain{next_height(seen_height)}));
    } else {
        // Judged against chain.json as it is when the segment is applied; the
        // heights below are that chain's.
        const bool trusted = is_trusted_regtest_peer(config, peer);
        std::uint32_t before = seen_height;
        std::uint32_t after = seen_height;
        bool refused = false;
        const bool changed = VOVE_TRY(update_local_chain(config, feature_hooks(), [&](LoadedChain& current) -> Result<bool> {
            before = chain_tip_height(current.state);
            const Hash32 tip_before = chain_tip_hash(current.state);
            auto accepted = accept_chain_segment(current, start, std::move(chain.blocks), config, trusted);
            if (!accepted) {
                refused = true;
                return false;
            }
            after = chain_tip_height(current.state);
            return *accepted && (after != before || chain_tip_hash(current.state) != tip_before);
        }));
        if (refused) {
            VOVE_CHECK(request_resync(socket, before, start));
        } else if (changed) {
            add_count(report.chains_adopted);
            add_count(report.blocks_connected, after > before ? after - before : 0);
            relay_new_tip(config, peer, deferred);
        } else if (start == next_height(before)) {
            VOVE_CHECK(request_resync(socket, before, start));
        }
    }
    // A full page: the peer may hold more after it, whatever became of this one.
    if (n == config.p2p.max_blocks_per_message) {
        const std::uint64_t from = std::min<std::uint64_t>(std::uint64_t{start} + n, UINT32_MAX);
        VOVE_CHECK(send_wire_message(socket, msg::GetChain{static_cast<std::uint32_t>(from)}));
    }
    return {};
}

Status on_block(const Config& config, std::string_view peer, Block block, platform::TcpStream& socket,
                SyncReport& report, PassRelays* deferred) {
    std::uint32_t local = 0;
    bool extends = false;
    const bool connected = VOVE_TRY(update_local_chain(config, feature_hooks(), [&](LoadedChain& current) -> Result<bool> {
        local = chain_tip_height(current.state);
        extends = block.header.prev_block_hash == chain_tip_hash(current.state);
        if (!extends) return false;
        VOVE_TRY(connect_block(current, std::move(block), config));
        return true;
    }));
    if (!extends) return request_resync(socket, local, next_height(local));
    if (connected) {
        add_count(report.blocks_connected);
        relay_new_tip(config, peer, deferred);
    }
    return {};
}

// Offers the transactions in order; the accepted ones, saved together.
Result<std::vector<Transaction>> admit(const Config& config, std::vector<Transaction> txs) {
    std::vector<Transaction> accepted;
    VOVE_TRY(update_local_chain(config, feature_hooks(), [&](LoadedChain& current) -> Result<bool> {
        accepted.clear();
        for (Transaction& tx : txs)
            if (accept_to_mempool(current, tx, config)) accepted.push_back(std::move(tx));
        return !accepted.empty();
    }));
    return accepted;
}

Status on_addrs(const Config& config, const SyncPeer& peer, const std::vector<std::string>& addrs) {
    const std::size_t taken = std::min(addrs.size(), kMaxAddrsTaken);
    return add_told_peer_addrs(config, peer.source_group, std::span(addrs).first(taken));
}

}  // namespace

Status handle_sync_message(const Config& config, const SyncPeer& from, WireMessage message,
                           platform::TcpStream& socket, SyncReport& report, PassRelays* deferred) {
    const std::string_view peer = from.addr;
    if (auto* version = std::get_if<msg::Version>(&message)) return on_version(config, from, *version, socket, report);
    if (auto* inv = std::get_if<msg::Inv>(&message)) {
        report.best_peer_height = std::max(report.best_peer_height, inv->height);
        return search_fork_if_behind(config, socket, inv->height, inv->tip_hash);
    }
    if (auto* get = std::get_if<msg::GetHeaders>(&message)) {
        const ChainSnapshot chain = VOVE_TRY(local_chain(config));
        return reply_headers(socket, config.p2p.max_blocks_per_message, chain->loaded.state.blocks, get->from_height);
    }
    if (auto* headers = std::get_if<msg::Headers>(&message)) {
        if (headers->headers.empty()) return {};
        const ChainSnapshot chain = VOVE_TRY(local_chain(config));
        const std::uint32_t local = chain_tip_height(chain->loaded.state);
        if (local < headers->headers.back().height)
            return send_wire_message(socket, msg::GetChain{next_height(local)});
        return {};
    }
    if (auto* get = std::get_if<msg::GetChain>(&message)) {
        const ChainSnapshot chain = VOVE_TRY(local_chain(config));
        return reply_chain(socket, config.p2p.max_blocks_per_message, chain->loaded.state.blocks, get->from_height);
    }
    if (auto* chain = std::get_if<msg::Chain>(&message))
        return on_chain(config, peer, std::move(*chain), socket, report, deferred);
    if (auto* block = std::get_if<msg::Block>(&message))
        return on_block(config, peer, std::move(block->block), socket, report, deferred);
    if (auto* tx = std::get_if<msg::Tx>(&message)) {
        std::vector<Transaction> one;
        one.push_back(std::move(tx->tx));
        const auto accepted = VOVE_TRY(admit(config, std::move(one)));
        add_count(report.txs_accepted, accepted.size());
        relay_accepted(config, peer, accepted, deferred);
        return {};
    }
    if (std::holds_alternative<msg::GetMempool>(message)) {
        const ChainSnapshot chain = VOVE_TRY(local_chain(config));
        return send_wire_message(
            socket, msg::Mempool{select_mempool_for_peer(feature_hooks(), config, chain->loaded.state.mempool)});
    }
    if (auto* mempool = std::get_if<msg::Mempool>(&message)) {
        const std::uint64_t offered =
            std::min(std::max<std::uint64_t>(config.mempool.max_transactions, 1), kMaxMempoolOffered);
        if (mempool->txs.size() > offered) mempool->txs.resize(offered);
        const auto accepted = VOVE_TRY(admit(config, std::move(mempool->txs)));
        add_count(report.txs_accepted, accepted.size());
        relay_accepted(config, peer, accepted, deferred);
        return {};
    }
    if (auto* addr = std::get_if<msg::Addr>(&message)) return on_addrs(config, from, addr->addrs);
    if (auto* list = std::get_if<msg::PeerList>(&message))
        return merge_peer_list(config.node.data_dir, list->peers, std::string(from.source_group), registry_now());
    if (auto* ping = std::get_if<msg::Ping>(&message)) return send_wire_message(socket, msg::Pong{ping->nonce});
    return {};  // GetAddr, GetPeerList, Pong, Reject
}

void send_pass_relays(const Config& config, PassRelays relays) {
    if (relays.tip_moved) {
        const auto chain = local_chain(config);
        const auto tip = load_tip_summary(config, feature_hooks());
        if (chain && tip)
            (void)relay_block_side_by_side(config, relays.tip_source, *tip,
                                           relay_window(config, (*chain)->loaded.state.blocks));
    }
    if (relays.txs.empty()) return;
    const auto tip = load_tip_summary(config, feature_hooks());
    if (!tip) return;
    for (const auto& [peer, tx] : relays.txs) (void)relay_tx(config, tx, peer, *tip);
}

namespace {

Result<GreetedPeer> greet(const Config& config, std::string_view peer, std::chrono::nanoseconds timeout,
                          const std::function<Status(platform::TcpStream&)>& send_ours) {
    PeerConnection connection = VOVE_TRY(connect_with_timeout(peer, timeout));
    platform::TcpStream& stream = connection.stream;
    const std::uint64_t ns = timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count());
    const std::uint64_t ms = std::min<std::uint64_t>(ns / 1'000'000 + (ns % 1'000'000 != 0), UINT32_MAX);
    VOVE_CHECK(stream.set_read_timeout(std::chrono::milliseconds(ms)));
    VOVE_CHECK(stream.set_write_timeout(std::chrono::milliseconds(ms)));
    VOVE_CHECK(send_ours(stream));
    LineReader reader = VOVE_TRY(LineReader::over(stream));
    const std::uint64_t deadline = deadline_after_ms(ms > UINT64_MAX / 2 ? UINT64_MAX : 2 * ms);
    for (;;) {
        auto message = read_wire_message(reader, config.p2p.max_message_bytes, deadline);
        if (!message) {
            if (message.error().is_io(IoKind::timed_out) || message.error().is_io(IoKind::would_block))
                return fail("no version response");
            return std::unexpected(std::move(message).error());
        }
        if (auto* version = std::get_if<msg::Version>(&*message)) {
            VOVE_CHECK(check_peer_protocol(version->protocol));
            VOVE_CHECK(check_peer_network_identity(config, version->network, version->magic, version->genesis_hash));
            return GreetedPeer{std::move(*version), address_group_text(connection.remote.ip)};
        }
    }
}

}  // namespace

Result<msg::Version> connect_and_handshake(const Config& config, std::string_view peer,
                                           std::chrono::nanoseconds timeout) {
    auto greeted = greet(config, peer, timeout, [&](platform::TcpStream& stream) -> Status {
        // The greeting comes from the kept tip summary: no copy of the chain.
        const TipSummary tip = VOVE_TRY(load_tip_summary(config, feature_hooks()));
        return send_version(stream, config, tip);
    });
    if (!greeted) return std::unexpected(std::move(greeted).error());
    return std::move(greeted->version);
}

Result<GreetedPeer> connect_and_handshake_with(const Config& config, std::string_view peer,
                                                std::chrono::nanoseconds timeout, std::string_view version_line) {
    return greet(config, peer, timeout, [&](platform::TcpStream& stream) { return stream.write_all(version_line); });
}

bool is_benign_peer_error(const Error& error) {
    if (error.is_io(IoKind::connection_reset) || error.is_io(IoKind::connection_aborted) ||
        error.is_io(IoKind::end_of_stream))
        return true;
    std::string text = error.display_chain();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("expected value at line 1 column 1") != std::string::npos;
}

}  // namespace vove
