#pragma once
// The state every thread of a running node shares. Each member names the
// lock that guards it (VOVE_GUARDED_BY; platform/mutex.h), and clang's
// analysis holds every function of src/ to it (tools/check_thread_safety.sh).
// The chain itself is private: a holder of the chain mutex reads it through
// chain(), and only update_node_chain changes it, so the compiler, g++
// included, refuses a change that would skip its merge, save and announce.
//
// The node's lock order, outermost first: a thread holding one takes only
// locks further down the list, never one above it. This is the one written
// order; the folders' notes point here.
//   1. the catch-up mutex ("catch-up", sync/catch_up.h), only ever tried,
//      by the node's catch-up with no lock of the node held;
//   2. chain_mutex ("chain");
//   3. book.mutex, the peer book's (SharedPeerBook);
//   4. active_mutex ("active peer");
//   5. the kept chain's cache mutex ("chain cache", ledger/stored_chain.h),
//      taken by readers of chain.json with none of 2-4 held;
//   6. the storage lock ("storage", StorageLock), then the data directory's
//      file lock between processes (ledger/storage.h): a change of the
//      node's chain (update_node_chain) takes both under 2, the peer files'
//      writers (peers/peer_files_lock.h) with no lock of the node held;
//   7. the announcer's mutex (Announcer): a merge of chain.json announces
//      what it admitted under 2 and 6;
//   8. a session's mailbox mutex (SessionMailbox), under 7.
// The leaves take no lock of this list and may be taken under any of it:
//   - the node's own: the registry's (SharedPeerRegistry), the inbound
//     slots' (InboundSlots), the line budget's (PartialLineBudget: a line's
//     `end` only shuts a socket down under it), the session relays' queue's
//     (SessionRelays) and StderrLines';
//   - what a change does under 2 and 6. Reading chain.json: the batch
//     cutter's mutex, then its batches' or its buffers' (one of the two;
//     ledger/chain_pipeline.cpp). Writing it: the draft's (ChainJsonDraft,
//     ledger/chain_draft.h). Checking blocks and transactions: the
//     signature memory's (ledger/signature_cache.cpp), and the pool share
//     facts' memory's, then their recycled blocks' (freeing facts gives
//     blocks back; pools/share_facts.cpp). Each hands work to the
//     platform's worker pool (parallel_ranges), whose mutex no job holds;
//   - outside the node's state: the catch-up's block preparer's
//     (ledger/chain_pipeline.cpp), and a TipNote's (sync/tip_caches.h).
//
// Clang checks every pair it can see taken in one function against the
// declared order (VOVE_ACQUIRED_BEFORE/AFTER): 2-4, each of 2-5 before 6
// and 6 before 7 and 8, 7-8, and the cutter's. The storage lock and the
// chain cache's mutex, reached through a function, are named for it by the
// variables that function returns to the analysis (storage_capability,
// kept_chain_capability); the catch-up mutex, only ever tried, is not
// ordered. A function that takes 2, 3 or 6 itself, or through the one call
// its body makes, says so (VOVE_EXCLUDES), so a direct call of one under
// that lock fails the analysis: none of these is recursive, and the call
// would deadlock.
// What stays unseen there is for ThreadSanitizer, whose lock-order-inversion
// report tools/tsan counts:
//   - a nesting through a function in between: a call, under one of these
//     locks, of a function that reaches a taker of it or of a lock above it
//     only through another (2 to 6 to 7 to 8; a change's leaves);
//   - every lock taken in a constructor or destructor, which clang does not
//     analyse at all: two of these locks taken against their order fail
//     the analysis in take_disk_changes and pass it in ActivePeerGuard's
//     constructor, as would a read of `active` there without active_mutex;
//   - a taker run through std::function or a lambda (a HeldChainChange, the
//     change with_peer_files_locked runs): clang analyses the lambda's body
//     on its own, without the locks of the function that runs it.
// Clang's negative capabilities (-Wthread-safety-negative) are left out:
// the flag asks a function that takes a lock to require it not held, and
// its callers in turn, but only for a lock named by a global or by a member
// of the function's own object. Of the chain and peer-book mutexes, reached
// as members of another object, it asks nothing; for the storage lock and
// the chain cache's, named by globals, it would run up through most of the
// program's callers; and it fails files that are sound today.
//
//   auto guard = state.chain_mutex.lock();
//   TipSummary tip = state.tip;            // small copies only; no sends
//   guard.unlock();
//   send_inv(stream, tip);                 // every write after the lock

#include <atomic>
#include <cstdint>
#include <map>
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
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "p2p/handshake.h"
#include "p2p/node/announce.h"
#include "p2p/node/chain_page.h"
#include "p2p/node/dial_plan.h"
#include "p2p/node/inbound_slots.h"
#include "p2p/node/line_budget.h"
#include "p2p/node/session_relays.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/stderr_lines.h"
#include "util/error.h"

namespace vove {

// How long chain.json may lag behind the node's chain while a catch-up puts
// saves off: commands beside the node (`mine`, `send`) work on chain.json,
// so it stays within a second (plus one save) of the node's chain.
inline constexpr std::uint64_t kMaxSaveLagMs = 1000;

// The node's rates that read the time: the pace of a catch-up's saves (see
// catch_up_save_due) and each session's once-a-second paces (session.h), on
// `clock` (the platform's monotonic one in the program; a test hands in its
// own and moves time instead of waiting for it).
struct NodeTiming {
    // The least time between two saves of a catch-up, the quiet after which
    // the main loop makes a deferred save, and the longest a save waits at all.
    std::uint64_t catch_up_save_every_ms = 2000;
    std::uint64_t catch_up_quiet_ms = 1000;
    std::uint64_t max_save_lag_ms = kMaxSaveLagMs;
    platform::MonotonicClock clock = platform::monotonic_now;
};

// The canonical addresses of the running sessions: one session per text.
using ActivePeerSet = std::set<std::string>;

class ChainChangeLock;
struct SelfLockingChange;

struct NodeState {
    // `line_budget_bytes`: what the partial lines of all sessions may hold
    // together (tests pass a small one); `line_clock`: the budget's clock
    // (the platform's monotonic one when empty; a harness passes its own);
    // `timing`: the node's other rates and their clock.
    // `book`: the peer book as read from its file, with its tellers.
    NodeState(StoredChain loaded, StoredPeerBook book, std::size_t line_budget_bytes = kPartialLineBudgetBytes,
              PartialLineBudget::Clock line_clock = {}, NodeTiming timing = {});
    // A book of addresses with no tellers.
    NodeState(StoredChain loaded, PeerAddrSet book, std::size_t line_budget_bytes = kPartialLineBudgetBytes,
              PartialLineBudget::Clock line_clock = {}, NodeTiming timing = {});
    NodeState(const NodeState&) = delete;
    NodeState& operator=(const NodeState&) = delete;

    // "chain": the chain with the identity of the chain.json it matches,
    // and the summary peers are greeted with (kept in step by every change
    // made through update_node_chain).
    platform::NamedMutex chain_mutex VOVE_ACQUIRED_BEFORE(book.mutex, active_mutex, storage_mutex()){"chain"};
    // The chain, read-only, for any holder of chain_mutex. Only
    // update_node_chain changes it (see `chain_` below).
    const StoredChain& chain() const VOVE_REQUIRES(chain_mutex) { return chain_; }
    TipSummary tip VOVE_GUARDED_BY(chain_mutex);
    mpz_class work VOVE_GUARDED_BY(chain_mutex);
    // Page texts known to hold the chain's blocks (p2p/node/chain_page.h).
    HeldBlockTexts held_texts VOVE_GUARDED_BY(chain_mutex);
    // The held chain is ahead of the file: a save failed, or a catch-up
    // deferred it (`save_deferred`; see catch_up_save_due).
    bool unsaved VOVE_GUARDED_BY(chain_mutex) = false;
    bool save_deferred VOVE_GUARDED_BY(chain_mutex) = false;
    // When the node last wrote chain.json, what that change cost, and when a
    // catch-up last put a save off (monotonic ms).
    std::uint64_t last_save_ms VOVE_GUARDED_BY(chain_mutex) = 0;
    std::uint64_t last_save_cost_ms VOVE_GUARDED_BY(chain_mutex) = 0;
    std::uint64_t last_save_blocks VOVE_GUARDED_BY(chain_mutex) = 0;
    std::uint64_t deferred_at_ms VOVE_GUARDED_BY(chain_mutex) = 0;
    std::uint64_t deferred_since_ms VOVE_GUARDED_BY(chain_mutex) = 0;  // the first change a save waits for
    std::uint64_t saves VOVE_GUARDED_BY(chain_mutex) = 0;  // successful writes of chain.json
    // The last tip the live sessions were told of (announce.h).
    std::string announced_tip VOVE_GUARDED_BY(chain_mutex);
    // Transactions chain.json brought in outside a pass of the main loop (the
    // saver thread's look at the file), for that loop's relay.
    std::vector<Transaction> disk_relay VOVE_GUARDED_BY(chain_mutex);
    // Fixed for the node's life, so read under no lock.
    const NodeTiming timing;
    // Monotonic ms on the node's clock (`timing.clock`).
    std::uint64_t now_ms() const;

    // "peer": the peer book (its own mutex).
    SharedPeerBook book;
    // The observed-peer registry, in memory (its own mutex). The peer files
    // are written from these two by the node's peer-file thread.
    SharedPeerRegistry registry;

    // "active peer"
    platform::NamedMutex active_mutex VOVE_ACQUIRED_AFTER(book.mutex) VOVE_ACQUIRED_BEFORE(storage_mutex()){"active peer"};
    ActivePeerSet active VOVE_GUARDED_BY(active_mutex);
    // Addresses a dial thread is still connecting to (also under the active
    // peer mutex): none is dialled twice at once, and each counts against the
    // cap on live outbound sessions until its dial ends.
    ActivePeerSet dialling VOVE_GUARDED_BY(active_mutex);
    // Every address being dialled or in a live outbound session, with the
    // teller and the remote group it counts under (dial_plan.h), from the
    // dial's start to the session's end (also under the active peer mutex).
    std::map<std::string, OutboundClaim> outbound_claims VOVE_GUARDED_BY(active_mutex);
    // The group a dial of a book address that names a host reached: the
    // text gives none, and the bound is the reached IP's group's.
    std::map<std::string, std::string> dialled_groups VOVE_GUARDED_BY(active_mutex);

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

private:
    // A change made beside update_node_chain would skip the merge of
    // chain.json, the save, the tip summary and the announce, so the chain
    // is handed out mutable to that function alone (both its forms), and
    // only against a ChainChangeLock: a plain guard of chain_mutex reads,
    // never changes.
    friend Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                                    const HeldChainChange& change, std::vector<Transaction>* relay,
                                    bool overwrite_unloadable, std::string_view source);
    friend Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                                    const SelfLockingChange& change, std::vector<Transaction>* relay);
    StoredChain& chain_to_change(const ChainChangeLock&) VOVE_REQUIRES(chain_mutex) { return chain_; }
    StoredChain chain_ VOVE_GUARDED_BY(chain_mutex);
};

// The chain mutex for a change that may save: what the change has to say
// on stderr (a save skipped, the storage code's notices) is kept until the
// mutex is let go (platform::HeldStderrLines), so no session waits for the
// chain behind a stderr that nobody reads.
// The analysis follows it as a guard of the chain mutex; its body, which
// holds the mutex through a guard kept as a member, is beyond it.
class VOVE_SCOPED_CAPABILITY ChainChangeLock {
public:
    explicit ChainChangeLock(NodeState& state) VOVE_ACQUIRE(state.chain_mutex) VOVE_NO_THREAD_SAFETY_ANALYSIS
        : guard_(state.chain_mutex.lock()) {}
    ~ChainChangeLock() VOVE_RELEASE() VOVE_NO_THREAD_SAFETY_ANALYSIS {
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
void refresh_node_tip(NodeState& state, std::uint32_t previous_height, const std::string& previous_tip)
    VOVE_REQUIRES(state.chain_mutex);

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

// Every change the node makes to its chain, and the one way to make one
// (with the form for a SelfLockingChange below), under the chain mutex (held by the caller through `held`, so what the
// change prints waits for the mutex to be let go; a plain guard of the chain
// mutex does not compile): when
// chain.json moved since the node last read or wrote it, its content is
// merged first (merge_disk_chain; what that admits is added to `relay`),
// then `change` runs on the chain and the chain is saved when it says so.
// The tip summary follows. A chain.json that cannot be read is written over
// when `overwrite_unloadable`, else it is the error.
// The live sessions hear at once of what the merge admitted and, once
// chain.json holds it, of a new tip; all but `source`'s (the canonical
// address of the session that brought the change; empty for none).
Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                         const HeldChainChange& change, std::vector<Transaction>* relay,
                         bool overwrite_unloadable = true, std::string_view source = {})
    VOVE_REQUIRES(state.chain_mutex);

// A change of the node's chain that takes the storage lock itself (the
// 6-second task reconciles the wallet's outbox through that file's own
// read-modify-write path), so it cannot run inside the save, which holds
// that lock.
struct SelfLockingChange {
    HeldChainChange change;
};

// update_node_chain for such a change: chain.json is merged first (a file
// that cannot be read is the error, and the change does not run), then the
// change runs on the chain under the chain mutex alone, and when it says so
// the chain is saved as by any other change (merging what moved meanwhile).
Status update_node_chain(const Config& config, NodeState& state, const ChainChangeLock& held,
                         const SelfLockingChange& change, std::vector<Transaction>* relay)
    VOVE_REQUIRES(state.chain_mutex);

// Tells the live sessions but `source`'s of the transactions of `admitted`
// that a GetMempool reply would hand out (chain mutex held).
void announce_admitted(const Config& config, NodeState& state, std::span<const Transaction> admitted,
                       std::string_view source) VOVE_REQUIRES(state.chain_mutex);

// Brings a chain.json that another process changed into the node's chain at
// once, for a thread that looks often: one stat while the file is the one
// the node holds. What it admitted waits in `disk_relay` for the main loop.
// True when it merged; `tried` (the caller's) keeps a file that would not
// merge from being read again until it moves.
bool take_disk_changes(const Config& config, NodeState& state, std::optional<platform::FileIdentity>& tried)
    VOVE_EXCLUDES(state.chain_mutex);

// A chain.json of the whole chain is rewritten on every save; a peer that
// streams a long chain page by page would have it rewritten per page, and
// near the end of a long chain the writes would cost more than the pages.
// While more pages follow (a full page below the peer's announced height),
// the save waits until `catch_up_save_every_ms` (NodeTiming), and ten times
// what this save would cost, have passed since the last one (the cost of a
// save grows with the chain: the last save's, scaled by the blocks since),
// so saving takes about a tenth of a catch-up at most, but never waits
// longer than `max_save_lag_ms` after the first change it holds. A deferred
// save is made by the next change once due, by a page that reaches the
// peer's tip or ends the stream, by the main loop's pass once no page has
// come for `catch_up_quiet_ms`, and by the node's saver (save_if_overdue)
// once due. All of it on the node's clock (`timing.clock`).
// A chain is relayed only once saved, so no peer hears of blocks before
// chain.json holds them.
inline constexpr std::uint64_t kCatchUpSaveCostFactor = 10;
bool catch_up_save_due(const NodeState& state) VOVE_REQUIRES(state.chain_mutex);
// Notes that a change's save was put off (chain mutex held).
void defer_catch_up_save(NodeState& state) VOVE_REQUIRES(state.chain_mutex);
// Makes a deferred save that is due (chain mutex held by the caller through
// `held`, as for update_node_chain); what merging chain.json admitted on the
// way is added to `relay`. True when it saved.
bool save_if_overdue(const Config& config, NodeState& state, const ChainChangeLock& held,
                     std::vector<Transaction>& relay) VOVE_REQUIRES(state.chain_mutex);

}  // namespace vove
