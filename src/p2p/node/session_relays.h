#pragma once
// The relays of what the sessions accepted, run off the session threads. A
// relay dials its targets one after another with a 2-second connect each, so
// a book of addresses that never answer would hold the delivering peer's
// session for half a minute per block; instead the session hands its new tip
// or its admitted transactions over here and goes on reading at once.
//
// Bounded on its own, apart from the main loop's relays (kMaxLoopRelays in
// node.h): one thread relays tips and one relays transactions, each started
// when work comes and gone when none is left. A tip still waiting for its
// thread is replaced by a newer one, whose relay window (the 128 blocks
// below it) carries the earlier block too. At most `max_txs` transactions
// wait; those beyond are dropped with a line on stderr (the 6-second mempool
// relay of the main loop offers them again).
//
// Nothing waits for a relay unless its owner asks: wait_idle returns once
// no relay runs and every relay thread is gone, thread_local buffers and
// all, for an owner whose sessions have ended and who wants nothing of
// theirs left running (a node before it ends, a harness before its next
// input). A relay thread still running when this object is destroyed runs
// on, holding the queue. Until one of those two, the newest relay thread of
// each kind, once ended, is left unjoined (its stack kept): at most two.
//
// Locking: the queue's mutex is a leaf. It is held only to put work in or
// take it out, or to wait for the relays' end, never while relaying,
// printing or joining a thread, and no other lock is taken under it; the
// relay threads touch nothing of the node but this queue.
//
//   state.relays.relay_block(config, source, tip, relay_window(config, blocks));
//   state.relays.relay_txs(config, source, tip, admitted);
//   state.relays.wait_idle(30s);   // false: a relay still ran at the deadline

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/records.h"
#include "platform/stderr_lines.h"
#include "sync/block_relay.h"

namespace vove {

inline constexpr std::size_t kMaxSessionRelayTxs = 1024;

class SessionRelays {
public:
    // Drop lines go to `lines`, which must outlive this object.
    explicit SessionRelays(platform::StderrLines& lines, std::size_t max_txs = kMaxSessionRelayTxs);
    // Waits for nothing: the relay threads no one can wait for any more are
    // let go, and those still running run on.
    ~SessionRelays();
    SessionRelays(const SessionRelays&) = delete;
    SessionRelays& operator=(const SessionRelays&) = delete;

    // Relays `tip` with `window` to every relay target but `source` (the
    // canonical address of the peer that delivered it; empty for none).
    void relay_block(const Config& config, std::string source, const TipSummary& tip, RelayWindow window);
    // Relays each of `txs`, in order, to every relay target but `source`.
    void relay_txs(const Config& config, std::string source, const TipSummary& tip, std::vector<Transaction> txs);
    // Waits, at most `timeout`, until no relay runs or waits to and every
    // relay thread started so far is gone. True when so; relays put in
    // after that moment run as usual.
    bool wait_idle(std::chrono::milliseconds timeout);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
    platform::StderrLines& lines_;
};

}  // namespace vove
