#pragma once
// The relay of one signed transaction: a payment command's and the wallet
// outbox's, the node's relay of what it accepted, and relay-mempool's push.
// Every call is a no-op while `p2p.enabled` is false, which is the true
// behaviour of an offline node.

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "ledger/records.h"
#include "p2p/handshake.h"
#include "sync/sync_report.h"
#include "util/error.h"

namespace vove {


// Sends one signed transaction to the relay targets; the number of peers
// that took it.
Result<std::uint64_t> relay_tx_to_peers(const Config& config, const Transaction& tx);

// Finds the transaction in the stored mempool or the wallet outbox and
// relays it; the number of peers reached (0 when it is found nowhere).
Result<std::uint64_t> rebroadcast_tx_by_id(const Config& config, const Hash32& txid);

// The node's relay of a transaction it accepted to every target but
// `source`: Version then Tx, counted when both went out. The chain for the
// Version is read from chain.json once, at the first connected target.
Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx, std::string_view source);
// The same greeting from the node's own tip summary (nothing is read).
Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx, std::string_view source,
                               const TipSummary& tip);

// relay-mempool's push of one transaction, without the relay policy: the
// number of peers that took it.
Result<std::uint64_t> relay_mempool_tx(const Config& config, const Transaction& tx);

}  // namespace vove
