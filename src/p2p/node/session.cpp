#include "p2p/node/session.h"

#include <array>
#include <limits>

#include "config/config.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "p2p/node/announce.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "platform/clock.h"
#include "platform/poller.h"
#include "sync/replies.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace vove {

namespace {

constexpr std::size_t kRejectPrintBytes = 256;

// The tip as the session greets with it, copied under the chain mutex.
TipSummary current_tip(NodeState& state) VOVE_EXCLUDES(state.chain_mutex) {
    auto guard = state.chain_mutex.lock();
    return state.tip;
}

Status send_refresh(platform::TcpStream& stream, const Config& config, NodeState& state) {
    const TipSummary tip = current_tip(state);
    VOVE_CHECK(send_version(stream, config, tip));
    VOVE_CHECK(send_inv(stream, tip));
    VOVE_CHECK(send_wire_message(stream, msg::GetAddr{}));
    VOVE_CHECK(send_wire_message(stream, msg::GetPeerList{}));
    return send_wire_message(stream, msg::GetMempool{});
}

Status greet(platform::TcpStream& stream, const Config& config, NodeState& state, SessionDirection direction) {
    VOVE_CHECK(send_version(stream, config, current_tip(state)));
    VOVE_CHECK(send_wire_message(stream, msg::GetAddr{}));
    VOVE_CHECK(send_wire_message(stream, msg::GetPeerList{}));
    VOVE_CHECK(send_wire_message(stream, msg::GetMempool{}));
    if (direction == SessionDirection::outbound) {
        VOVE_CHECK(send_wire_message(stream, msg::GetHeaders{0}));
        VOVE_CHECK(send_wire_message(stream, msg::GetChain{0}));
    }
    return {};
}

// A `chain` line in the encoders' form, with only the blocks the node does
// not hold at their heights decoded; none for any other line, or when one of
// those blocks does not decode (the whole line's decode reports it).
struct UnheldBlocks {
    ChainPage page;
    std::size_t held = 0;
    std::vector<Block> rest;
};

std::optional<UnheldBlocks> decode_unheld_blocks(const Config& config, std::string_view line, NodeState& state)
    VOVE_EXCLUDES(state.chain_mutex) {
    auto page = scan_chain_page(line);
    // An over-long page fails as a whole message would.
    if (!page || page->texts.size() > config.p2p.max_blocks_per_message) return std::nullopt;
    std::size_t held = 0;
    {
        auto guard = state.chain_mutex.lock();
        held = state.held_texts.held_prefix(*page, state.chain().loaded.state.blocks);
    }
    auto rest = decode_page_blocks(*page, held, page->texts.size());
    if (!rest) return std::nullopt;
    return UnheldBlocks{std::move(*page), held, std::move(*rest)};
}

// Sends what the node announced since the last look: its tip, unless the
// peer would not act on it, and the transactions that wait.
Status send_news(platform::TcpStream& stream, SessionMailbox& mailbox, const SessionPeerInfo& info) {
    SessionNews news = mailbox.take();
    if (news.tip && peer_would_want_tip(*news.tip, info.height, info.tip_hash)) VOVE_CHECK(send_inv(stream, *news.tip));
    for (Transaction& tx : news.txs) VOVE_CHECK(send_wire_message(stream, msg::Tx{std::move(tx)}));
    return {};
}

// Waits, sending news as it comes, until the socket has something to read
// (bytes, the peer's close, a failure) or the receive timeout passes: the
// socket's own timeout, which now counts from the start of the wait however
// often news came. True when there is something to read.
Result<bool> wait_for_bytes(platform::TcpStream& stream, platform::Poller& poller, SessionMailbox& mailbox,
                            const SessionPeerInfo& info, std::chrono::milliseconds timeout) {
    const std::uint64_t deadline = platform::monotonic_ms() + static_cast<std::uint64_t>(timeout.count());
    std::array<platform::PollReady, 1> ready;
    for (;;) {
        VOVE_CHECK(send_news(stream, mailbox, info));
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= deadline) return false;
        if (VOVE_TRY(poller.wait(ready, std::chrono::milliseconds(deadline - now))) > 0) return true;
    }
}

// Puts the reader's long lines on the node's budget; an inbound session is
// ended through its socket when the budget needs the room.
PartialLineAccount* attach_line_account(LineReader& reader, platform::TcpStream& stream, SessionDirection direction,
                                        NodeState& state) {
    std::function<void()> end;
    if (direction == SessionDirection::inbound)
        end = [&stream] { (void)stream.shutdown(platform::ShutdownHow::both); };
    auto account = state.line_budget.open(std::move(end));
    PartialLineAccount* held = account.get();
    reader.set_account(std::move(account));
    return held;
}

// An outbound session is the outcome of its dial: good once the peer's
// Version passed its checks, failed when the session ends before that.
class DialOutcome {
public:
    DialOutcome(NodeState& state, const std::string& addr, SessionDirection direction)
        : state_(state), addr_(addr), pending_(direction == SessionDirection::outbound) {}
    ~DialOutcome() {
        if (pending_) note_peer_dial(state_.book, addr_, false);
    }
    DialOutcome(const DialOutcome&) = delete;
    DialOutcome& operator=(const DialOutcome&) = delete;

    // The session ended a peer that greeted: its dial counts as failed.
    void failed_after_greeting() {
        pending_ = false;
        note_peer_dial(state_.book, addr_, false);
    }

    void saw(const SessionPeerInfo& info) {
        if (!pending_ || !info.greeted) return;
        pending_ = false;
        note_peer_dial(state_.book, addr_, true);
    }

private:
    NodeState& state_;
    const std::string& addr_;
    bool pending_;
};

Status read_lines(LineReader& reader, platform::TcpStream& stream, const std::string& addr,
                  const std::string& source_group, SessionDirection direction, const Config& config,
                  NodeState& state, const SessionTiming& timing, InboundActivity* activity, DialOutcome& dial) {
    // The session sleeps on its socket and on its mailbox together.
    platform::Poller poller = VOVE_TRY(platform::Poller::create());
    VOVE_CHECK(poller.add(stream.fd(), platform::poll_readable, 0));
    Announcer::Membership member(state.announcer, addr, poller);
    const auto now_ms = [&] { return timing.now_ms ? timing.now_ms() : platform::monotonic_ms(); };
    std::uint64_t refreshed_at = now_ms();
    std::uint32_t score = 0;
    SessionPeerInfo info;
    info.direction = direction;
    info.source_group = source_group;
    const std::uint64_t started_ms = refreshed_at;
    // Whether a refresh went out that no line has followed yet, and when
    // the first such one did.
    bool unanswered = false;
    std::uint64_t unanswered_since = 0;
    for (;;) {
        if (direction == SessionDirection::outbound && !info.greeted &&
            now_ms() - started_ms >= static_cast<std::uint64_t>(timing.version_wait.count()))
            return fail(cat("no version from the peer within ", timing.version_wait.count(), " ms"));
        if (direction == SessionDirection::outbound && info.greeted && unanswered &&
            now_ms() - unanswered_since >= static_cast<std::uint64_t>(timing.refresh_answer_wait.count())) {
            dial.failed_after_greeting();
            return fail(cat("no answer to the refresh within ", timing.refresh_answer_wait.count(), " ms"));
        }
        // Received bytes may already hold the next line. After a quiet wait
        // the read is at once the timed-out one of an idle receive (which
        // also gives back the pages kept from a long line).
        const bool ready = reader.buffered() > 0 ||
                           VOVE_TRY(wait_for_bytes(stream, poller, member.mailbox(), info, timing.io_timeout));
        auto line = read_wire_line(reader, static_cast<std::size_t>(config.p2p.max_message_bytes),
                                   ready ? std::nullopt : std::optional(platform::monotonic_ms()));
        if (line) {
            unanswered = false;
            if (activity != nullptr) activity->heard_ms = now_ms();
            const std::uint64_t blocks = info.blocks_delivered, txs = info.txs_delivered;
            Status handled;
            if (auto page = decode_unheld_blocks(config, *line, state)) {
                handled = handle_chain_page(config, addr, page->page, page->held, std::move(page->rest), stream,
                                            state, info);
            } else {
                auto message = decode_wire_line(*line);
                // An undecodable line is a read error (below).
                if (!message) return fail(std::move(message).error());
                handled = handle_wire_message(config, addr, std::move(*message), stream, state, info);
            }
            dial.saw(info);
            if (activity != nullptr && info.greeted) activity->spoke = true;
            if (activity != nullptr && info.blocks_delivered != blocks) activity->block_ms = now_ms();
            if (activity != nullptr && info.txs_delivered != txs) activity->tx_ms = now_ms();
            if (handled) continue;
            if (score != std::numeric_limits<std::uint32_t>::max()) ++score;
            (void)send_wire_message(stream, msg::Reject{handled.error().message()});
            if (score >= config.p2p.max_peer_errors) return fail("peer exceeded invalid-message score");
            continue;
        }
        const Error& error = line.error();
        if (error.is_io(IoKind::timed_out) || error.is_io(IoKind::would_block)) {
            const std::uint64_t now = now_ms();
            if ((now - refreshed_at) / 1000 > timing.refresh_after_secs) {
                VOVE_CHECK(send_refresh(stream, config, state));
                refreshed_at = now_ms();
                if (!unanswered) unanswered_since = refreshed_at;
                unanswered = true;
            }
            continue;
        }
        if (error.is_io(IoKind::end_of_stream)) return {};
        // Read errors (a line over the limit, an undecodable line, a broken
        // connection) end the session unscored and unanswered.
        return fail(std::move(line).error());
    }
}

Status read_loop(platform::TcpStream& stream, const std::string& addr, const std::string& source_group,
                 SessionDirection direction, const Config& config, NodeState& state, const SessionTiming& timing,
                 InboundActivity* activity, DialOutcome& dial) {
    LineReader reader = VOVE_TRY(LineReader::over(stream));
    const PartialLineAccount* budget = attach_line_account(reader, stream, direction, state);
    auto ended = read_lines(reader, stream, addr, source_group, direction, config, state, timing, activity, dial);
    // A session the line budget ended meets its shut-down socket wherever
    // it reads or writes next.
    if (budget->ended()) return fail(kLineBudgetError);
    return ended;
}

// After a failed write: a peer that wrote its messages and closed before our
// greeting reached it (the connection reset under the greeting) still sent
// them, and they wait in the receive buffer. Its complete lines are handled
// (what they would answer cannot be sent) before the session ends; the wait
// for more is short, as little more can come of a broken connection, and
// failed messages count against the peer as in the session proper.
constexpr std::chrono::milliseconds kReceivedLinesWait{200};

void handle_received_lines(platform::TcpStream& stream, const std::string& addr, const std::string& source_group,
                           SessionDirection direction, const Config& config, NodeState& state, DialOutcome& dial) {
    if (!stream.set_read_timeout(kReceivedLinesWait)) return;
    auto reader = LineReader::over(stream);
    if (!reader) return;
    attach_line_account(*reader, stream, direction, state);
    SessionPeerInfo info;
    info.direction = direction;
    info.source_group = source_group;
    std::uint32_t score = 0;
    while (score < config.p2p.max_peer_errors) {
        auto line = read_wire_line(*reader, static_cast<std::size_t>(config.p2p.max_message_bytes));
        if (!line) return;
        auto message = decode_wire_line(*line);
        if (!message) return;
        if (!handle_wire_message(config, addr, std::move(*message), stream, state, info)) ++score;
        dial.saw(info);
    }
}

}  // namespace

Status run_peer_session(platform::TcpStream stream, const std::string& addr, const platform::SocketAddress& remote,
                        SessionDirection direction, const Config& config, const std::shared_ptr<NodeState>& state,
                        const SessionTiming& timing, InboundActivity* activity) {
    VOVE_CHECK(stream.set_read_timeout(timing.io_timeout));
    VOVE_CHECK(stream.set_write_timeout(timing.io_timeout));
    const std::string canonical = normalize_peer_addr(addr);
    // Taken from the address, never from the socket: after a reset the
    // socket no longer tells whom it was connected to.
    const std::string source_group = address_group_text(remote.ip);
    const ActivePeerGuard active(*state, canonical);
    if (!active.admitted()) return {};
    DialOutcome dial(*state, canonical, direction);
    if (auto greeted = greet(stream, config, *state, direction); !greeted) {
        handle_received_lines(stream, canonical, source_group, direction, config, *state, dial);
        return greeted;
    }
    return read_loop(stream, canonical, source_group, direction, config, *state, timing, activity, dial);
}

void run_inbound_session(platform::TcpStream stream, platform::SocketAddress remote, Config config,
                         std::shared_ptr<NodeState> state, InboundSlots::Slot slot, SessionTiming timing) {
    const std::string addr = platform::format_socket_address(remote);
    auto ended = run_peer_session(std::move(stream), addr, remote, SessionDirection::inbound, config, state, timing,
                                  slot.activity.get());
    // The slot is given back before the line is printed: a stderr nobody
    // reads then holds this thread, not a place for a newcomer.
    state->inbound.remove(slot.id);
    state->inbound_sessions.fetch_sub(1);
    if (!ended && !is_benign_disconnect(ended.error()))
        state->stderr_lines.print("p2p inbound ended", cat("p2p inbound ", addr, " ended: ", ended.error().display_chain()));
}

void outbound_peer_thread_main(std::string addr, PeerConnection connection, Config config,
                               std::shared_ptr<NodeState> state) {
    auto ended = run_peer_session(std::move(connection.stream), addr, connection.remote, SessionDirection::outbound,
                                  config, state);
    {
        auto guard = state->active_mutex.lock();
        state->outbound_claims.erase(normalize_peer_addr(addr));
    }
    state->outbound_sessions.fetch_sub(1);
    if (!ended && !is_benign_disconnect(ended.error()))
        state->stderr_lines.print("p2p outbound ended",
                                  cat("p2p outbound ", addr, " ended: ", ended.error().display_chain()));
}

bool is_benign_disconnect(const Error& error) {
    // "broken pipe" and "software caused connection abort" are how this
    // system words what another reports as "os error 10053".
    static constexpr std::array<std::string_view, 8> kBenign{
        "peer closed",   "connection reset", "connection was aborted", "os error 10053",
        "unexpected eof", "expected value at line 1 column 1", "broken pipe", "software caused connection abort"};
    const std::string text = to_ascii_lower(error.message());
    for (std::string_view needle : kBenign)
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

std::string printable_reject_reason(std::string_view reason) {
    std::size_t cut = std::min(reason.size(), kRejectPrintBytes);
    // Step back over continuation bytes so no character is split.
    while (cut < reason.size() && cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    const std::string valid = to_valid_utf8(reason.substr(0, cut));
    JsonWriter writer;
    writer.string(valid);
    std::string text = std::move(writer).take();
    return text.substr(1, text.size() - 2);
}

}  // namespace vove
