#pragma once
// What the payment commands and the wallet outbox ask of peer
// synchronisation: a bounded catch-up before (and after) a command, and the
// relay of one signed transaction. Every call is a no-op while
// `p2p.enabled` is false, which is the true behaviour of an offline node.

#include <cstdint>

#include "config/config.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The result of a sync or catch-up step; steps merge their reports.
struct SyncReport {
    std::uint64_t peers_contacted = 0;
    std::uint64_t peer_errors = 0;
    std::uint32_t best_peer_height = 0;
    std::uint64_t chains_adopted = 0;
    std::uint64_t blocks_connected = 0;
    std::uint64_t transactions_accepted = 0;
    std::uint32_t height = 0;
    Hash32 tip_hash{};

    // Counters add (saturating), the best peer height is the larger one and
    // the height and tip are the later step's.
    void merge(const SyncReport& later);
    bool operator==(const SyncReport&) const = default;
};

// Brings chain.json up to date with peers and official sources within about
// `budget_ms`. May rewrite chain.json; callers open the chain afterwards.
Result<SyncReport> catch_up_before_command(const Config& config, std::uint64_t budget_ms,
                                           bool full_snapshot);

// Sends one signed transaction to the relay targets; the number of peers
// that took it.
Result<std::uint64_t> relay_tx_to_peers(const Config& config, const Transaction& tx);

// Finds the transaction in the stored mempool or the wallet outbox and
// relays it; the number of peers reached (0 when it is found nowhere).
Result<std::uint64_t> rebroadcast_tx_by_id(const Config& config, const Hash32& txid);

}  // namespace vove
