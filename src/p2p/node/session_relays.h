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
// Locking: the queue's mutex is a leaf. It is held only to put work in or
// take it out, never while relaying or printing, and no other lock is taken
// under it; the relay threads touch nothing of the node but this queue.
//
//   state.relays.relay_block(config, source, tip, relay_window(config, blocks));
//   state.relays.relay_txs(config, source, tip, admitted);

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
    SessionRelays(const SessionRelays&) = delete;
    SessionRelays& operator=(const SessionRelays&) = delete;

    // Relays `tip` with `window` to every relay target but `source` (the
    // canonical address of the peer that delivered it; empty for none).
    void relay_block(const Config& config, std::string source, const TipSummary& tip, RelayWindow window);
    // Relays each of `txs`, in order, to every relay target but `source`.
    void relay_txs(const Config& config, std::string source, const TipSummary& tip, std::vector<Transaction> txs);

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
    platform::StderrLines& lines_;
};

}  // namespace vove
