#pragma once
// One peer session: a long-lived connection, inbound or outbound, run by a
// thread of its own from the greeting to the close. Every message is handed
// to the dispatcher as it arrives (there is no handshake state); a message
// the dispatcher refuses is answered with Reject and scored, and the session
// ends when the score reaches `p2p.max_peer_errors`. An idle connection gets
// the node's tip again every few seconds, and news (a new tip, a transaction
// the mempool took) is sent as soon as the node has it (announce.h).
//
//   auto state = std::make_shared<NodeState>(...);
//   Status ended = run_peer_session(std::move(stream), "127.0.0.1:4000", remote,
//                                   SessionDirection::inbound, config, state);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "p2p/connect.h"
#include "p2p/node/inbound_slots.h"
#include "p2p/node/node_state.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

enum class SessionDirection { inbound, outbound };

// Lets one event of a kind through per second: `now_ms` is the node's clock
// (NodeState::now_ms), which a test moves.
class OncePerSecond {
public:
    bool take(std::uint64_t now_ms) {
        if (last_ms_ && now_ms - *last_ms_ < 1000) return false;
        last_ms_ = now_ms;
        return true;
    }

private:
    std::optional<std::uint64_t> last_ms_;
};

// What the peer announced on this session (Version and Inv), for its life.
struct SessionPeerInfo {
    // Set by the session. An inbound peer's remote address carries its
    // ephemeral source port: `dial_addr` is where it can be dialled back
    // (inbound_peer_dial_addr of its Version; empty when it announced no
    // listener), and is what the book and the registry get instead.
    SessionDirection direction = SessionDirection::outbound;
    std::string dial_addr;
    std::string tip_hash;
    std::string user_agent;
    std::string node_id;
    std::string listen_addr;
    std::string role;
    std::string miner_address;
    std::uint32_t height = 0;
    // A Version of this peer passed its protocol and network checks: only
    // then may its session earn a protected inbound slot (inbound_slots.h).
    // From then on `node_id` is the session's: a later Version naming
    // another fails.
    bool greeted = false;
    // How many times the peer delivered a new valid block (a block or chain
    // page that changed the chain) and a new valid mempool transaction (a
    // Tx or Mempool that admitted one): the session stamps each delivery's
    // time for the accept loop (inbound_slots.h).
    std::uint64_t blocks_delivered = 0;
    std::uint64_t txs_delivered = 0;
    // What the peer says of itself reaches the registry and the book at
    // most once a second: its Version's step, and the registry step after
    // every other message, share this pace.
    OncePerSecond recorded;
    // The address group of the session's remote IP (address_group_text):
    // what the registry files the peer, and the records it tells of, under.
    std::string source_group;
    // Peer-list traffic, each kind at most once a second: GetPeerList and
    // GetAddr answered (later ones get no reply), PeerList and Addr taken
    // in (later ones dropped, counted on a line at most once a second).
    OncePerSecond peer_list_answered;
    OncePerSecond addr_answered;
    OncePerSecond peer_list_taken;
    OncePerSecond addr_taken;
    OncePerSecond drops_told;
    std::uint64_t peer_lists_dropped = 0;
    std::uint64_t addrs_dropped = 0;
    // Those four kinds passed over in the second that began at
    // `passed_over_since_ms` (the node's clock): a peer streaming them is read no
    // further for the rest of that second once they reach
    // kPassedOverPerSecond, so a stream costs the node a few lines a
    // second, not as many as the peer can send.
    std::uint64_t passed_over_since_ms = 0;
    std::uint64_t passed_over = 0;
};
inline constexpr std::uint64_t kPassedOverPerSecond = 64;

// The session's clock and socket timeouts; tests shorten them.
struct SessionTiming {
    std::chrono::milliseconds io_timeout{3000};
    // The tip is sent again once more than this many whole seconds passed
    // since the last time, at the next receive timeout.
    std::uint64_t refresh_after_secs = 3;
    // An outbound session whose peer sent no Version that passed its checks
    // for this long is ended: its dial failed (peer_book.h), and a host that
    // only holds the connection open holds no outbound slot for good. Seen
    // at the first read or receive timeout past it.
    std::chrono::milliseconds version_wait{10000};
    // A greeted outbound session whose peer sends no line at all for this
    // long after a refresh went out is ended as a failed dial: an honest
    // peer answers the refresh's Version with Inv and its GetMempool with
    // Mempool, so a host that greets and then holds the connection silent
    // holds no outbound slot for good. Seen as version_wait is.
    std::chrono::milliseconds refresh_answer_wait{10000};
    std::function<std::uint64_t()> now_ms;  // monotonic; platform's when empty
};

// Runs a session to its end; nothing when it ended quietly (the peer closed,
// or its address already has a session), else the error that ended it. The
// socket is closed on return, and the address leaves the active set on
// every path. `remote` is the socket address the connection was accepted
// from or made to: the session files the peer, and what it tells, under its
// address group.
// `activity`, when given, learns of every whole line, of a Version that
// passed its checks and of every new valid block or transaction the peer
// delivered. An admitted outbound session notes its dial in the book
// (note_peer_dial): good once such a Version came, failed when it ended
// before.
Status run_peer_session(platform::TcpStream stream, const std::string& addr, const platform::SocketAddress& remote,
                        SessionDirection direction, const Config& config, const std::shared_ptr<NodeState>& state,
                        const SessionTiming& timing = {}, InboundActivity* activity = nullptr);

// Thread bodies: run the session, print how it ended unless benign
// ("p2p inbound <addr> ended: <error chain>", held to a rate), and give the
// slot back. The inbound session runs on `timing`'s clock (the accept
// loop's).
void run_inbound_session(platform::TcpStream stream, platform::SocketAddress remote, Config config,
                         std::shared_ptr<NodeState> state, InboundSlots::Slot slot, SessionTiming timing = {});
void outbound_peer_thread_main(std::string addr, PeerConnection connection, Config config,
                               std::shared_ptr<NodeState> state);

// The ordinary ways a connection dies, judged on the error's own message
// (not its causes), ASCII case ignored.
bool is_benign_disconnect(const Error& error);

// A peer's Reject reason as it may go to a terminal: cut to 256 bytes on a
// UTF-8 boundary, control bytes and quotes JSON-escaped.
std::string printable_reject_reason(std::string_view reason);

// One received message: answers requests, takes in what the peer pushes,
// keeps `info` and the peer files up to date. An error is what the session
// scores and rejects. Nothing is written to the socket while the chain mutex
// is held.
Status handle_wire_message(const Config& config, const std::string& addr, WireMessage message,
                           platform::TcpStream& stream, NodeState& state, SessionPeerInfo& info);

// handle_wire_message of a `chain` line cut into `page` (chain_page.h) whose
// first `held` blocks were found held and are not decoded: `rest` holds the
// others. The same replies, changes and errors as the whole message's.
Status handle_chain_page(const Config& config, const std::string& addr, const ChainPage& page, std::size_t held,
                         std::vector<Block> rest, platform::TcpStream& stream, NodeState& state,
                         SessionPeerInfo& info);

}  // namespace vove
