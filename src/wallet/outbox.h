#pragma once
// wallet-pending-txs.json: the outbox of every transaction this program
// signed and accepted into its local mempool. Recording relays the
// transaction (once, then twice more from the outbox); reconciling drops what
// is confirmed or too old and offers the rest to the mempool again. Outbox
// bookkeeping never fails a command.
//
// An outbox read whole that does not load (bad JSON, another network) is
// renamed aside ("wallet-pending-txs.json.bad-<unix time>") before anything
// is saved over it, so no signed transaction is silently lost. One that
// cannot be read (a link to nothing or to what is not a regular file, a read
// error) is left as it is and nothing is saved: recording and reconciling
// fail with "<path> cannot be read; the outbox is left as it is", which
// recording tells on stderr and the callers of reconciling report.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "lib/node_services.h"
#include "ledger/chain_state.h"
#include "ledger/json.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "ledger/storage.h"
#include "util/error.h"

namespace vove {

struct PendingTxRecord {
    Hash32 txid{};
    Transaction tx;
    std::string label;
    std::uint32_t created_height = 0;
    std::uint64_t created_unix = 0;
    std::uint64_t last_rebroadcast_unix = 0;  // last successful re-admission; 0 until then
    std::uint32_t confirmations_required = 2;
    bool operator==(const PendingTxRecord&) const = default;
};

struct PendingTxFile {
    std::uint32_t version = 1;  // never interpreted
    std::string network;
    std::vector<PendingTxRecord> txs;  // oldest first
    bool operator==(const PendingTxFile&) const = default;
};

template <>
struct JsonRecord<PendingTxRecord> {
    static constexpr std::string_view name = "PendingTxRecord";
    static constexpr std::array fields{
        json_field<&PendingTxRecord::txid>("txid"),
        json_field<&PendingTxRecord::tx>("tx"),
        json_field<&PendingTxRecord::label>("label"),
        json_field<&PendingTxRecord::created_height>("created_height"),
        json_field<&PendingTxRecord::created_unix>("created_unix"),
        json_field<&PendingTxRecord::last_rebroadcast_unix>("last_rebroadcast_unix"),
        json_field<&PendingTxRecord::confirmations_required>("confirmations_required")};
};

template <>
struct JsonRecord<PendingTxFile> {
    static constexpr std::string_view name = "PendingTxFile";
    static constexpr std::array fields{json_field<&PendingTxFile::version>("version"),
                                       json_field<&PendingTxFile::network>("network"),
                                       json_field<&PendingTxFile::txs>("txs")};
};

inline constexpr std::size_t kMaxPendingTxs = 512;
inline constexpr std::uint64_t kPendingTxExpirySecs = 604'800;  // seven days
inline constexpr std::uint64_t kRelayPauseMs = 120;

struct PendingTxReconcileReport {
    std::uint64_t kept = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t readmitted = 0;
    std::uint64_t expired = 0;
    bool operator==(const PendingTxReconcileReport&) const = default;
};

// An empty outbox of the configured network.
PendingTxFile new_pending_tx_file(const Config& config);

std::string pending_txs_json_text(const PendingTxFile& file);
Result<PendingTxFile> parse_pending_txs_json(std::string_view text);
// The reader of one record (file text).
Result<PendingTxRecord> deserialize_pending_tx_record(std::string_view text);

// A missing file gives an empty outbox (nothing written). Errors: the
// operating system's, the reader's, "pending tx network mismatch".
Result<PendingTxFile> load_pending_txs(const Config& config) VOVE_EXCLUDES(storage_mutex());

// Records the transaction (replacing a record of the same txid, keeping the
// newest 512), then relays it and rebroadcasts it twice, 120 ms apart.
// Returns the number of deliveries (saturating). Never fails: a record not
// saved is told on stderr.
std::uint64_t record_and_relay_pending_tx(const Config& config, const NodeServices& node,
                                          std::uint64_t block_count,
                                          const Transaction& tx, const Hash32& txid,
                                          std::string_view label);

// One pass over the outbox against `state`: drops duplicates, confirmed
// records (confirmations_required reached) and expired ones (not in a block
// or the mempool seven days after recording), re-offers the others to the
// mempool, and saves the survivors. Callers save the chain when `readmitted`
// is above 0.
Result<PendingTxReconcileReport> reconcile_pending_wallet_txs(const Config& config,
                                                              LoadedChain& chain);

}  // namespace vove
