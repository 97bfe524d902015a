#pragma once
// The state every thread of a running node shares, behind its three locks,
// taken in this order when nested: the chain mutex, the peer book's mutex,
// the active peer mutex (the storage lock comes after all of them). The
// locks inside InboundSlots, SessionRelays, StderrLines and the registry
// (SharedPeerRegistry) are leaves: no other lock is taken while one of them
// is held.
//
//   auto guard = state.chain_mutex.lock();
//   TipSummary tip = state.tip;            // small copies only; no sends
//   guard.unlock();
//   send_inv(stream, tip);                 // every write after the lock

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "config/config.h"
#include "ledger/loaded_chain.h"
#include "ledger/stored_chain.h"
#include "p2p/handshake.h"
#include "p2p/node/announce.h"
#include "p2p/node/chain_page.h"
#include "p2p/node/inbound_slots.h"
#include "p2p/node/line_budget.h"
#include "p2p/node/session_relays.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/stderr_lines.h"
#include "util/error.h"

namespace vove {

// How long chain.json may lag behind the node's chain while a catch-up puts
// saves off: commands beside the node (`mine`, `send`) work on chain.json,
// so it stays within a second (plus one save) of the node's chain.
inline constexpr std::uint64_t kMaxSaveLagMs = 1000;

// The canonical addresses of the running sessions: one session per text.
using ActivePeerSet = std::set<std::string>;

struct NodeState {
    // `line_budget_bytes`: what the partial lines of all sessions may hold
    // together (tests pass a small one); `line_clock`: the budget's clock
    // (the platform's monotonic one when empty; a harness passes its own).
    NodeState(StoredChain loaded, PeerAddrSet book, std::size_t line_budget_bytes = kPartialLineBudgetBytes,
              PartialLineBudget::Clock line_clock = {});
    NodeState(const NodeState&) = delete;
    NodeState& operator=(const NodeState&) = delete;

    // "chain": the chain with the identity of the chain.json it matches,
    // and the summary peers are greeted with (kept in step by every change
    // made through update_node_chain).
    platform::NamedMutex chain_mutex{"chain"};
    StoredChain chain;
    TipSummary tip;
    mpz_class work;
    // Page texts known to hold the chain's blocks (p2p/node/chain_page.h).
    HeldBlockTexts held_texts;
    // The held chain is ahead of the file: a save failed, or a catch-up
    // deferred it (`save_deferred`; see catch_up_save_due).
    bool unsaved = false;
    bool save_deferred = false;
    // When the node last wrote chain.json, what that change cost, and when a
    // catch-up last put a save off (monotonic ms).
    std::uint64_t last_save_ms = 0;
    std::uint64_t last_save_cost_ms = 0;
    std::uint64_t last_save_blocks = 0;
    std::uint64_t deferred_at_ms = 0;
    std::uint64_t deferred_since_ms = 0;  // the first change a save waits for
    std::uint64_t saves = 0;  // successful writes of chain.json
    // The last tip the live sessions were told of (announce.h).
    std::string announced_tip;
    // Transactions chain.json brought in outside a pass of the main loop (the
    // saver thread's look at the file), for that loop's relay.
    std::vector<Transaction> disk_relay;
    // The least time between two saves of a catch-up, the quiet after which
    // the main loop makes a deferred save, and the longest a save waits at
    // all (tests change them).
    std::uint64_t catch_up_save_every_ms = 2000;
    std::uint64_t catch_up_quiet_ms = 1000;
    std::uint64_t max_save_lag_ms = kMaxSaveLagMs;

    // "peer": the peer book (its own mutex).
    SharedPeerBook book;
    // The observed-peer registry, in memory (its own mutex). The peer files
    // are written from these two by the node's peer-file thread.
    SharedPeerRegistry registry;

    // "active peer"
    platform::NamedMutex active_mutex{"active peer"};
    ActivePeerSet active;
    // Addresses a dial thread is still connecting to (also under the active
    // peer mutex): none is dialled twice at once, and each counts against the
    // cap on live outbound sessions until its dial ends.
    ActivePeerSet dialling;

    // Lines a remote party can cause (a session's end, a peer's Reject, a
    // failed accept), each kind held to a rate; the main loop flushes the
    // counts of what was held back.
    platform::StderrLines stderr_lines;

    // The relays of what sessions accepted, on threads of their own, so a
    // session never waits for its relay targets.
    SessionRelays relays{stderr_lines};

    // The inbound sessions, for making room when every slot is taken.
    InboundSlots inbound;
    // The live sessions' mailboxes: news reaches every peer at once.
    Announcer announcer;
    // The partial lines of every session, inbound and outbound.
    PartialLineBudget line_budget;

    // Running inbound sessions (only the accept loop adds) and outbound ones.
    std::atomic<std::uint32_t> inbound_sessions{0};
    std::atomic<std::uint32_t> outbound_sessions{0};
    // Relays the main loop and the saver handed to threads of their own and
    // that are still running (relay_off_loop in node.h).
    std::atomic<std::uint32_t> loop_relays{0};
};

// The chain mutex for a change that may save: what the change has to say
// on stderr (a save skipped, the storage code's notices) is kept until the
// mutex is let go (platform::HeldStderrLines), so no session waits for the
// chain behind a stderr that nobody reads.
class ChainChangeLock {
public:
    explicit ChainChangeLock(NodeState& state) : guard_(state.chain_mutex.lock()) {}
    ~ChainChangeLock() {
        guard_.unlock();
        lines_.release();
    }
    ChainChangeLock(const ChainChangeLock&) = delete;
    ChainChangeLock& operator=(const ChainChangeLock&) = delete;

private:
    platform::HeldStderrLines lines_;  // taken first, written last
    platform::NamedMutex::Guard guard_;
};

// Holds an address in the active set for a session's life; `admitted()` is
// false when another session holds it already. Removal happens on every path.
class ActivePeerGuard {
public:
    ActivePeerGuard(NodeState& state, std::string addr);
    ~ActivePeerGuard();
    ActivePeerGuard(const ActivePeerGuard&) = delete;
    ActivePeerGuard& operator=(const ActivePeerGuard&) = delete;
    bool admitted() const { return admitted_; }

private:
    NodeState& state_;
    std::string addr_;
    bool admitted_ = false;
};

// Recomputes the tip summary after the chain changed (chain mutex held); a
// chain that only grew adds the new blocks' work instead of summing again.
void refresh_node_tip(NodeState& state, std::uint32_t previous_height, const std::string& previous_tip);

// What folding chain.json into the node's chain gave: the transactions to
// announce, and whether the file lacks something the node holds.
struct DiskMerge {
    std::vector<Transaction> relay;
    bool write = false;
};

// The node's rules for a chain.json that another process wrote: take its
// mempool; a higher chain on disk replaces the node's (its transactions
// readmitted); the same tip keeps the node's; any other chain is adopted only
// with more work. `write` tells that the file must be written back.
DiskMerge merge_disk_chain(LoadedChain& local, LoadedChain disk, const Config& config);

// Every change the node makes to its chain, under the chain mutex (held by
// the caller): when chain.json moved since the node last read or wrote it,
// its content is merged first (merge_disk_chain; what that admits is added
// to `relay`), then `change` runs on the chain and the chain is saved when it
// says so. The tip summary follows. A chain.json that cannot be read is
// written over when `overwrite_unloadable`, else it is the error.
// The live sessions hear at once of what the merge admitted and, once
// chain.json holds it, of a new tip; all but `source`'s (the canonical
// address of the session that brought the change; empty for none).
Status update_node_chain(const Config& config, NodeState& state, const HeldChainChange& change,
                         std::vector<Transaction>* relay, bool overwrite_unloadable = true,
                         std::string_view source = {});

// Tells the live sessions but `source`'s of the transactions of `admitted`
// that a GetMempool reply would hand out (chain mutex held).
void announce_admitted(const Config& config, NodeState& state, std::span<const Transaction> admitted,
                       std::string_view source);

// Brings a chain.json that another process changed into the node's chain at
// once, for a thread that looks often: one stat while the file is the one
// the node holds. What it admitted waits in `disk_relay` for the main loop.
// True when it merged; `tried` (the caller's) keeps a file that would not
// merge from being read again until it moves.
bool take_disk_changes(const Config& config, NodeState& state, std::optional<platform::FileIdentity>& tried);

// A chain.json of the whole chain is rewritten on every save; a peer that
// streams a long chain page by page would have it rewritten per page, and
// near the end of a long chain the writes would cost more than the pages.
// While more pages follow (a full page below the peer's announced height),
// the save waits until `catch_up_save_every_ms`, and ten times what this
// save would cost, have passed since the last one (the cost of a save grows
// with the chain: the last save's, scaled by the blocks since), so saving
// takes about a tenth of a catch-up at most, but never waits longer than
// `max_save_lag_ms` after the first change it holds. A deferred save is made
// by the next change once due, by a page that reaches the peer's tip or ends
// the stream, by the main loop's pass once no page has come for
// `catch_up_quiet_ms`, and by the node's saver (save_if_overdue) once due.
// A chain is relayed only once saved, so no peer hears of blocks before
// chain.json holds them.
inline constexpr std::uint64_t kCatchUpSaveCostFactor = 10;
bool catch_up_save_due(const NodeState& state);
// Notes that a change's save was put off (chain mutex held).
void defer_catch_up_save(NodeState& state);
// Makes a deferred save that is due (chain mutex held by the caller); what
// merging chain.json admitted on the way is added to `relay`. True when it
// saved.
bool save_if_overdue(const Config& config, NodeState& state, std::vector<Transaction>& relay);

}  // namespace vove
