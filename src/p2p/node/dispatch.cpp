#include <algorithm>
#include <optional>

#include "config/config.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "p2p/framing.h"
#include "p2p/node/session.h"
#include "platform/clock.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "peers/peer_registry.h"
#include "sync/block_relay.h"
#include "sync/replies.h"
#include "util/text.h"

namespace vove {

namespace {

constexpr std::size_t kAddrTake = 128;
constexpr std::size_t kAddrReplyBookEntries = 96;
constexpr std::size_t kAddrReplyRegistryRecords = 96;
constexpr std::size_t kMempoolMessageLimit = 2048;
constexpr std::size_t kForkSearchPairs = 10;
constexpr std::uint32_t kBlockResyncDepth = 8;

// A decision taken under the chain mutex and carried out after it.
struct Requests {
    std::vector<std::uint32_t> pairs;  // GetHeaders then GetChain, per height
    std::optional<std::uint32_t> get_chain;

    Status send(platform::TcpStream& stream) const {
        for (std::uint32_t from : pairs) {
            VOVE_CHECK(send_wire_message(stream, msg::GetHeaders{from}));
            VOVE_CHECK(send_wire_message(stream, msg::GetChain{from}));
        }
        if (get_chain) VOVE_CHECK(send_wire_message(stream, msg::GetChain{*get_chain}));
        return {};
    }
};

// The heights request_resync asks from.
std::uint32_t resync_from(std::uint32_t local, std::uint32_t start) {
    const std::uint64_t gap = start < local ? local - start : 0;
    const std::uint64_t back = std::min<std::uint64_t>(4 * std::max<std::uint64_t>(gap, 2), 8192);
    return back < local ? static_cast<std::uint32_t>(local - back) : 0;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

TipSummary tip_of(NodeState& state) VOVE_EXCLUDES(state.chain_mutex) {
    auto guard = state.chain_mutex.lock();
    return state.tip;
}

// The peer is ahead, or level on another tip: ask where the chains part.
Status fork_search_if_needed(platform::TcpStream& stream, const TipSummary& tip, const SessionPeerInfo& info) {
    const bool differs = info.height == tip.height && info.tip_hash != tip.tip_hash;
    if (info.height <= tip.height && !differs) return {};
    Requests requests;
    requests.pairs = sync_request_heights(tip.height, info.height, differs);
    if (requests.pairs.size() > kForkSearchPairs) requests.pairs.resize(kForkSearchPairs);
    return requests.send(stream);
}

// An inbound peer is observed where it can be dialled back, never at its
// source port, so neither the registry nor Addr replies spread that port.
ObservedPeerReport report_of(const std::string& addr, const SessionPeerInfo& info) {
    const std::string& observed = info.direction == SessionDirection::inbound ? info.dial_addr : addr;
    return ObservedPeerReport{observed,       info.node_id, info.listen_addr,   info.height,      info.tip_hash,
                              info.user_agent, info.role,    info.miner_address, info.source_group};
}

// Records a peer met now in the node's registry (never the node itself,
// by the id it announces).
void record_in_registry(const Config& config, NodeState& state, const ObservedPeerReport& report,
                        std::uint64_t now) {
    const std::string own = config.p2p.node_id.empty() ? load_or_create_node_id(config.node.data_dir).value_or("")
                                                       : config.p2p.node_id;
    state.registry.record(report, own, now);
}

// Counts a message the pace passed over; past kPassedOverPerSecond in a
// second the session thread waits out that second, and the peer's further
// lines wait in its socket. The count starts again after the wait, so a
// clock that a test holds still costs a second per kPassedOverPerSecond
// messages, as time does.
void note_passed_over(SessionPeerInfo& info, std::uint64_t now) {
    if (now - info.passed_over_since_ms >= 1000) {
        info.passed_over_since_ms = now;
        info.passed_over = 0;
    }
    if (++info.passed_over < kPassedOverPerSecond) return;
    platform::sleep_ms(info.passed_over_since_ms + 1000 - now);
    info.passed_over = 0;
}

// A request the session answers at most once a second (the node's clock).
bool answer_paced(OncePerSecond& answered, const NodeState& state, SessionPeerInfo& info) {
    const std::uint64_t now = state.now_ms();
    if (answered.take(now)) return true;
    note_passed_over(info, now);
    return false;
}

// A peer-list message the session takes in at most once a second; the
// rest are dropped, and told on stderr at most once a second per session
// (and at the node's rate for such lines).
bool take_paced(OncePerSecond& taken, std::uint64_t& dropped, std::string_view what, const std::string& addr,
                NodeState& state, SessionPeerInfo& info) {
    const std::uint64_t now = state.now_ms();
    if (taken.take(now)) return true;
    note_passed_over(info, now);
    ++dropped;
    if (info.drops_told.take(now))
        state.stderr_lines.print("p2p peer lists dropped",
                                 cat("p2p ", addr, " sends ", what, " faster than one a second: ", dropped,
                                     " dropped"));
    return false;
}

// What a session relays after a change to the chain, copied under the lock.
struct AfterChange {
    std::vector<Transaction> from_disk;  // merged from chain.json on the way
    TipSummary tip;
    std::optional<RelayWindow> recent;  // set when the tip moved
};

// Handed to the node's relay threads: the session goes on reading at once.
void relay_after(const Config& config, NodeState& state, const std::string& addr, AfterChange& after) {
    state.relays.relay_txs(config, "", after.tip, std::move(after.from_disk));
    if (after.recent) state.relays.relay_block(config, addr, after.tip, std::move(*after.recent));
}

class Dispatcher {
public:
    Dispatcher(const Config& config, const std::string& addr, platform::TcpStream& stream, NodeState& state,
               SessionPeerInfo& info)
        : config_(config), addr_(addr), stream_(stream), state_(state), info_(info) {}

    // Each handler says whether the registry's last-seen step follows.
    Result<bool> operator()(msg::Version& v) {
        VOVE_CHECK(check_peer_protocol(v.protocol));
        VOVE_CHECK(check_peer_network_identity(config_, v.network, v.magic, v.genesis_hash));
        // Ids are not authenticated: a session is the peer its first good
        // Version named, or it could speak for every id it learned.
        if (info_.greeted && v.node_id != info_.node_id) return fail("node id differs from the session's");
        info_.greeted = true;
        info_.height = v.height;
        info_.tip_hash = std::move(v.tip_hash);
        info_.user_agent = std::move(v.user_agent);
        info_.node_id = std::move(v.node_id);
        info_.listen_addr = std::move(v.listen_addr);
        info_.role = std::move(v.role);
        info_.miner_address = std::move(v.miner_address);
        if (info_.direction == SessionDirection::inbound) info_.dial_addr = inbound_peer_dial_addr(addr_, info_.listen_addr);
        // The files change at most once a second: a stream of Versions
        // (each with a fresh listen port) would fill the book and cost the
        // node a registry update each.
        const std::uint64_t now_ms = state_.now_ms();
        if (info_.recorded.take(now_ms)) {
            record_in_registry(config_, state_, report_of(addr_, info_), registry_now());
            if (info_.direction == SessionDirection::inbound) {
                if (!info_.dial_addr.empty()) add_peer_addr(config_, state_.book, info_.source_group, info_.dial_addr);
            } else {
                add_peer_addr(config_, state_.book, info_.source_group, addr_);
                if (!trim_ws(info_.listen_addr).empty())
                    add_peer_addr(config_, state_.book, info_.source_group, info_.listen_addr);
            }
        } else {
            note_passed_over(info_, now_ms);
        }
        VOVE_CHECK(fork_search_if_needed(stream_, tip_of(state_), info_));
        VOVE_CHECK(send_inv(stream_, tip_of(state_)));
        return false;
    }

    Result<bool> operator()(msg::Inv& inv) {
        info_.height = inv.height;
        info_.tip_hash = std::move(inv.tip_hash);
        VOVE_CHECK(fork_search_if_needed(stream_, tip_of(state_), info_));
        return true;
    }

    Result<bool> operator()(msg::GetHeaders& request) VOVE_EXCLUDES(state_.chain_mutex) {
        msg::Headers reply;
        {
            auto guard = state_.chain_mutex.lock();
            reply.headers = headers_from(state_.chain().loaded.state.blocks, config_.p2p.max_blocks_per_message,
                                         request.from_height);
        }
        VOVE_CHECK(send_wire_message(stream_, reply));
        return true;
    }

    Result<bool> operator()(msg::GetChain& request) VOVE_EXCLUDES(state_.chain_mutex) {
        msg::Chain reply{request.from_height, {}};
        {
            auto guard = state_.chain_mutex.lock();
            const auto& blocks = state_.chain().loaded.state.blocks;
            if (request.from_height < blocks.size()) {
                const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(
                    blocks.size(), std::uint64_t{request.from_height} + config_.p2p.max_blocks_per_message));
                reply.blocks.assign(blocks.begin() + request.from_height,
                                    blocks.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
        VOVE_CHECK(send_wire_message(stream_, reply));
        return true;
    }

    Result<bool> operator()(msg::Headers& headers) {
        const std::uint32_t local = tip_of(state_).height;
        if (!headers.headers.empty() && headers.headers.back().height > local)
            VOVE_CHECK(send_wire_message(stream_, msg::GetChain{saturating_add(local, 1)}));
        return true;
    }

    Result<bool> operator()(msg::Chain& chain) {
        const std::size_t count = chain.blocks.size();
        return take_chain(ChainInput{chain.start_height, count, 0, std::move(chain.blocks), nullptr});
    }

    // A `chain` message: its first `held` blocks known to be the held ones
    // (not decoded), `rest` the others, `page` its texts when it was cut.
    struct ChainInput {
        std::uint32_t start = 0;
        std::size_t count = 0;
        std::size_t held = 0;
        std::vector<Block> rest;
        const ChainPage* page = nullptr;
    };

    Result<bool> take_chain(ChainInput input) VOVE_EXCLUDES(state_.chain_mutex) {
        const std::size_t count = input.count;
        if (count > config_.p2p.max_blocks_per_message) return fail("too many blocks in chain message");
        if (count == 0) return false;
        const std::uint32_t start = input.start;
        const bool trusted = is_trusted_regtest_peer(config_, addr_);
        Requests requests;
        bool changed = false;
        bool deferred = false;
        AfterChange after;
        {
            const ChainChangeLock guard(state_);
            const std::uint64_t saves = state_.saves;
            // Run by update_node_chain, under the chain mutex.
            VOVE_CHECK(update_node_chain(config_, state_, guard, [&](LoadedChain& held)
                                                                     VOVE_REQUIRES(state_.chain_mutex) -> Result<bool> {
                const std::uint32_t local = chain_tip_height(held.state);
                const std::uint32_t next = saturating_add(local, 1);
                if (start > next) {
                    requests.get_chain = next;
                    return false;
                }
                VOVE_CHECK(recheck_held_prefix(input, held));
                auto accepted = accept_chain_segment_after_held(held, start, input.held, std::move(input.rest),
                                                                config_, trusted);
                if (!accepted || (!*accepted && start == next)) {
                    requests.pairs.push_back(resync_from(local, start));
                    return false;
                }
                changed = *accepted;
                // Every block of the page is now the held one at its height.
                if (changed && input.page)
                    for (std::size_t i = 0; i < count && start + i < held.state.blocks.size(); ++i)
                        state_.held_texts.note(static_cast<std::uint32_t>(start + i), input.page->digests[i],
                                               held.state.blocks[start + i]);
                // A full page below the peer's tip means more follow: the
                // save may wait for them (see catch_up_save_due).
                if (changed && count == config_.p2p.max_blocks_per_message &&
                    chain_tip_height(held.state) < info_.height && !catch_up_save_due(state_)) {
                    deferred = true;
                    return false;
                }
                return changed;
            }, &after.from_disk, true, addr_));
            // Saved all the same (chain.json had moved, or a failed save was
            // retried): nothing waits.
            if (deferred && state_.saves == saves) defer_catch_up_save(state_);
            after.tip = state_.tip;
            // A chain leaves the node only once chain.json holds it.
            if (changed && !state_.unsaved) after.recent = relay_window(config_, state_.chain().loaded.state.blocks);
        }
        if (changed) ++info_.blocks_delivered;
        VOVE_CHECK(requests.send(stream_));
        relay_after(config_, state_, addr_, after);
        if (count == config_.p2p.max_blocks_per_message)
            VOVE_CHECK(send_wire_message(stream_, msg::GetChain{saturating_add(start, count)}));
        return true;
    }

    Result<bool> operator()(msg::Block& message) VOVE_EXCLUDES(state_.chain_mutex) {
        Requests requests;
        bool connected = false;
        AfterChange after;
        {
            const ChainChangeLock guard(state_);
            VOVE_CHECK(update_node_chain(config_, state_, guard, [&](LoadedChain& held) -> Result<bool> {
                if (message.block.header.prev_block_hash == chain_tip_hash(held.state)) {
                    VOVE_TRY(connect_block(held, std::move(message.block), config_));
                    connected = true;
                    return true;
                }
                const std::uint32_t local = chain_tip_height(held.state);
                requests.pairs.push_back(local < kBlockResyncDepth ? 0 : local - kBlockResyncDepth);
                return false;
            }, &after.from_disk, true, addr_));
            after.tip = state_.tip;
            if (connected) after.recent = relay_window(config_, state_.chain().loaded.state.blocks);
        }
        if (connected) ++info_.blocks_delivered;
        VOVE_CHECK(requests.send(stream_));
        relay_after(config_, state_, addr_, after);
        return true;
    }

    Result<bool> operator()(msg::Tx& message) VOVE_EXCLUDES(state_.chain_mutex) {
        bool admitted = false;
        AfterChange after;
        {
            const ChainChangeLock guard(state_);
            VOVE_CHECK(update_node_chain(config_, state_, guard, [&](LoadedChain& held) -> Result<bool> {
                admitted = accept_to_mempool(held, message.tx, config_).has_value();
                return admitted;
            }, &after.from_disk));
            if (admitted) announce_admitted(config_, state_, std::span(&message.tx, 1), addr_);
            after.tip = state_.tip;
        }
        if (admitted) ++info_.txs_delivered;
        relay_after(config_, state_, addr_, after);
        if (admitted) {
            std::vector<Transaction> one;
            one.push_back(std::move(message.tx));
            state_.relays.relay_txs(config_, addr_, after.tip, std::move(one));
        }
        return true;
    }

    Result<bool> operator()(msg::GetMempool&) VOVE_EXCLUDES(state_.chain_mutex) {
        msg::Mempool reply;
        {
            auto guard = state_.chain_mutex.lock();
            const LoadedChain& chain = state_.chain().loaded;
            reply.txs = select_mempool_for_peer(*chain.hooks, config_, chain.state.mempool);
        }
        VOVE_CHECK(send_wire_message(stream_, reply));
        return true;
    }

    Result<bool> operator()(msg::Mempool& message) VOVE_EXCLUDES(state_.chain_mutex) {
        const std::size_t take = std::min<std::size_t>(
            message.txs.size(),
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(config_.mempool.max_transactions, 1),
                                                             kMempoolMessageLimit)));
        std::vector<Transaction> admitted;
        AfterChange after;
        {
            const ChainChangeLock guard(state_);
            VOVE_CHECK(update_node_chain(config_, state_, guard, [&](LoadedChain& held) -> Result<bool> {
                admitted = admit_mempool_batch(held, std::span(message.txs).first(take), config_);
                return !admitted.empty();
            }, &after.from_disk));
            announce_admitted(config_, state_, admitted, addr_);
            after.tip = state_.tip;
        }
        if (!admitted.empty()) ++info_.txs_delivered;
        relay_after(config_, state_, addr_, after);
        state_.relays.relay_txs(config_, addr_, after.tip, std::move(admitted));
        return true;
    }

    Result<bool> operator()(msg::GetAddr&) VOVE_EXCLUDES(state_.book.mutex) {
        if (!answer_paced(info_.addr_answered, state_, info_)) return true;
        std::vector<std::string> addrs;
        {
            const platform::MutexGuard lock(state_.book.mutex);
            for (const std::string& addr : state_.book.peers) {
                if (addrs.size() >= kAddrReplyBookEntries) break;
                addrs.push_back(addr);
            }
        }
        const std::vector<P2PObservedPeer> registry = state_.registry.records();
        const std::size_t n = std::min(registry.size(), kAddrReplyRegistryRecords);
        for (std::size_t i = 0; i < n; ++i) {
            const P2PObservedPeer& record = registry[i];
            if (!record.listen_addr.empty()) addrs.push_back(normalize_peer_addr(record.listen_addr));
            if (!record.observed_addr.empty()) addrs.push_back(normalize_peer_addr(record.observed_addr));
        }
        std::sort(addrs.begin(), addrs.end());
        addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
        const SelfAddrContext self(config_);
        std::erase_if(addrs, [&](const std::string& addr) { return self.is_self(addr); });
        if (addrs.size() > kAddrTake) addrs.resize(kAddrTake);
        VOVE_CHECK(send_wire_message(stream_, msg::Addr{std::move(addrs)}));
        return true;
    }

    Result<bool> operator()(msg::Addr& message) {
        if (!take_paced(info_.addr_taken, info_.addrs_dropped, "Addr", addr_, state_, info_)) return true;
        const std::size_t n = std::min(message.addrs.size(), kAddrTake);
        add_peer_addrs(config_, state_.book, info_.source_group, std::span(message.addrs).first(n));
        return true;
    }

    Result<bool> operator()(msg::GetPeerList&) {
        if (!answer_paced(info_.peer_list_answered, state_, info_)) return true;
        VOVE_CHECK(send_wire_message(stream_, msg::PeerList{state_.registry.records()}));
        return true;
    }

    Result<bool> operator()(msg::PeerList& message) {
        if (!take_paced(info_.peer_list_taken, info_.peer_lists_dropped, "PeerList", addr_, state_, info_))
            return true;
        state_.registry.take_peer_list(message.peers, info_.source_group, registry_now());
        return true;
    }

    Result<bool> operator()(msg::Ping& ping) {
        VOVE_CHECK(send_wire_message(stream_, msg::Pong{ping.nonce}));
        return true;
    }

    Result<bool> operator()(msg::Pong&) { return true; }

    Result<bool> operator()(msg::Reject& reject) {
        state_.stderr_lines.print("peer reject",
                                  cat("peer ", addr_, " reject: ", printable_reject_reason(reject.reason)));
        return true;
    }

private:
    // The held prefix as the chain is now (a merge of chain.json may have
    // moved it): blocks no longer known held are decoded and put back in
    // front of `rest`. Then the blocks of `rest` equal to the held ones
    // are noted, so that the next copy of this page is not decoded.
    Status recheck_held_prefix(ChainInput& input, const LoadedChain& held) VOVE_REQUIRES(state_.chain_mutex) {
        if (!input.page) return {};
        const std::vector<Block>& blocks = held.state.blocks;
        if (input.held > 0) {
            const std::size_t known = std::min(input.held, state_.held_texts.held_prefix(*input.page, blocks));
            if (known < input.held) {
                std::vector<Block> missing = VOVE_TRY(decode_page_blocks(*input.page, known, input.held));
                input.rest.insert(input.rest.begin(), std::make_move_iterator(missing.begin()),
                                  std::make_move_iterator(missing.end()));
                input.held = known;
            }
        }
        for (std::size_t i = 0; i < input.rest.size(); ++i) {
            const std::size_t height = input.start + input.held + i;
            if (height >= blocks.size() || !(input.rest[i] == blocks[height])) break;
            state_.held_texts.note(static_cast<std::uint32_t>(height), input.page->digests[input.held + i],
                                   blocks[height]);
        }
        return {};
    }

    const Config& config_;
    const std::string& addr_;
    platform::TcpStream& stream_;
    NodeState& state_;
    SessionPeerInfo& info_;
};

}  // namespace

namespace {

// The last step after every handler that asks for it, paced with the
// Version's: the registry counts whole seconds, and a peer that floods
// pings or interleaves them with Versions gets no more than one update a
// second.
void record_peer_seen(const Config& config, const std::string& addr, NodeState& state, SessionPeerInfo& info,
                      bool record) {
    if (!record || trim_ws(info.node_id).empty()) return;
    if (!info.recorded.take(state.now_ms())) return;
    record_in_registry(config, state, report_of(addr, info), registry_now());
}

}  // namespace

Status handle_wire_message(const Config& config, const std::string& addr, WireMessage message,
                           platform::TcpStream& stream, NodeState& state, SessionPeerInfo& info) {
    const bool record = VOVE_TRY(std::visit(Dispatcher(config, addr, stream, state, info), message));
    record_peer_seen(config, addr, state, info, record);
    return {};
}

Status handle_chain_page(const Config& config, const std::string& addr, const ChainPage& page, std::size_t held,
                         std::vector<Block> rest, platform::TcpStream& stream, NodeState& state,
                         SessionPeerInfo& info) {
    Dispatcher dispatcher(config, addr, stream, state, info);
    const bool record = VOVE_TRY(dispatcher.take_chain(
        Dispatcher::ChainInput{page.start_height, page.texts.size(), held, std::move(rest), &page}));
    record_peer_seen(config, addr, state, info, record);
    return {};
}

}  // namespace vove
