#include "wallet/outbox.h"

#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "platform/stderr_lines.h"

namespace vove {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > kU64Max - b ? kU64Max : a + b;
}

void saturating_increment(std::uint64_t& counter) { counter = saturating_add(counter, 1); }

// Why an outbox did not load: `unreadable` when the file could not be read
// at all (a link to nothing, to a directory or a FIFO, a read error), as
// against one read whole that is no outbox of this network.
struct OutboxLoadFailure {
    Error error;
    bool unreadable = false;
};

// Reads the outbox; the caller holds StorageLock and a data-directory lock.
std::expected<PendingTxFile, OutboxLoadFailure> load_locked(const Config& config, const StoragePaths& paths) {
    auto text = platform::read_file_checked(paths.pending_txs);
    if (!text) {
        if (text.error().not_found) return new_pending_tx_file(config);
        return std::unexpected(OutboxLoadFailure{
            std::move(text.error().error)
                .context(cat(paths.pending_txs.string(), " cannot be read; the outbox is left as it is")),
            true});
    }
    auto file = parse_pending_txs_json(*text);
    if (!file) return std::unexpected(OutboxLoadFailure{std::move(file).error()});
    if (file->network != config.network.name) return std::unexpected(OutboxLoadFailure{Error("pending tx network mismatch")});
    return std::move(*file);
}

// Load, change and save under one exclusive lock, so a record another
// process adds between this one's load and save is never lost. An outbox
// read whole that is not one (bad JSON, another network) is set aside and
// the change starts from an empty one. One that cannot be read is left as
// it is, and nothing is written: it may hold records that come back with
// its disk, which a new outbox in its place would cut off.
Status update_outbox(const Config& config, const std::function<Status(PendingTxFile&)>& change)
    VOVE_EXCLUDES(storage_mutex()) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto exclusive = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    auto loaded = load_locked(config, paths);
    if (!loaded && loaded.error().unreadable) return fail(std::move(loaded.error().error));
    PendingTxFile file = loaded ? std::move(*loaded) : new_pending_tx_file(config);
    VOVE_CHECK(change(file));
    if (!loaded) VOVE_CHECK(platform::set_aside(paths.pending_txs));
    return write_file_atomically(paths.pending_txs, pending_txs_json_text(file));
}

}  // namespace

PendingTxFile new_pending_tx_file(const Config& config) {
    PendingTxFile file;
    file.version = 1;
    file.network = config.network.name;
    return file;
}

std::string pending_txs_json_text(const PendingTxFile& file) {
    return to_json(file, JsonStyle::pretty, 256 + file.txs.size() * 4096);
}

Result<PendingTxFile> parse_pending_txs_json(std::string_view text) {
    return read_json<PendingTxFile>(text);
}

Result<PendingTxRecord> deserialize_pending_tx_record(std::string_view text) {
    return read_json<PendingTxRecord>(text);
}

Result<PendingTxFile> load_pending_txs(const Config& config) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    auto shared = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::shared));
    auto loaded = load_locked(config, paths);
    if (!loaded) return fail(std::move(loaded.error().error));
    return std::move(*loaded);
}

std::uint64_t record_and_relay_pending_tx(const Config& config, const NodeServices& node,
                                          std::uint64_t block_count,
                                          const Transaction& tx, const Hash32& txid,
                                          std::string_view label) {
    const Hash32 own_txid = compute_txid(tx);
    PendingTxRecord record;
    record.txid = own_txid;
    record.tx = tx;
    record.label = std::string(label);
    record.created_height = block_count == 0
                                ? 0
                                : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      block_count - 1, std::numeric_limits<std::uint32_t>::max()));
    record.created_unix = platform::unix_time_u32();
    record.last_rebroadcast_unix = 0;
    record.confirmations_required = 2;
    // Bookkeeping only: a failed save leaves the transaction to the relays
    // below and to the local mempool, and is told, never the command's error.
    auto recorded = update_outbox(config, [&](PendingTxFile& file) -> Status {
        std::vector<PendingTxRecord>& txs = file.txs;
        std::erase_if(txs, [&](const PendingTxRecord& r) { return r.txid == own_txid; });
        txs.push_back(record);
        if (txs.size() > kMaxPendingTxs) {
            txs.erase(txs.begin(),
                      txs.begin() + static_cast<std::ptrdiff_t>(txs.size() - kMaxPendingTxs));
        }
        return {};
    });
    if (!recorded)
        platform::write_stderr_line(
            cat("warning: transaction not recorded in the outbox: ", recorded.error().display_chain()));

    // No storage lock is held here: the relays load chain.json and the outbox
    // themselves.
    const auto count = [](const Result<std::uint64_t>& r) -> std::uint64_t { return r ? *r : 0; };
    std::uint64_t delivered = count(node.relay_tx(config, tx));
    // The pauses give peers time to ask for what was announced; with p2p off
    // nobody was told, so the command does not wait for nobody.
    if (!config.p2p.enabled) return delivered;
    delivered = saturating_add(delivered, count(node.rebroadcast_tx(config, txid)));
    platform::sleep_ms(kRelayPauseMs);
    delivered = saturating_add(delivered, count(node.rebroadcast_tx(config, txid)));
    platform::sleep_ms(kRelayPauseMs);
    return delivered;
}

Result<PendingTxReconcileReport> reconcile_pending_wallet_txs(const Config& config,
                                                              LoadedChain& chain) {
    const ChainState& state = chain.state;
    PendingTxReconcileReport report;
    // The whole pass runs under the outbox's lock: a record another process
    // adds meanwhile waits for the save instead of being written over.
    VOVE_CHECK(update_outbox(config, [&](PendingTxFile& outbox) -> Status {
        const std::uint64_t now = platform::unix_time_u32();
        const std::uint32_t tip = chain_tip_height(state);

        // The height of the first block holding each recorded txid, found in one
        // walk of the chain per pass (not one per record); the walk ends once
        // every record's block is known, and only recorded txids are stored.
        constexpr std::uint64_t kInNoBlock = kU64Max;
        std::unordered_map<Hash32, std::uint64_t, Hash32Hasher> block_height_of;
        block_height_of.reserve(outbox.txs.size());
        for (const PendingTxRecord& record : outbox.txs) {
            block_height_of.try_emplace(record.txid, kInNoBlock);
        }
        std::size_t unplaced = block_height_of.size();
        for (std::size_t h = 0; h < state.blocks.size() && unplaced > 0; ++h) {
            for (const Transaction& btx : state.blocks[h].transactions) {
                const auto it = block_height_of.find(compute_txid(btx));
                if (it == block_height_of.end() || it->second != kInNoBlock) continue;
                it->second = h;
                --unplaced;
            }
        }
        std::unordered_set<Hash32, Hash32Hasher> in_mempool;
        for (const Transaction& mtx : state.mempool) in_mempool.insert(compute_txid(mtx));

        std::unordered_set<Hash32, Hash32Hasher> seen;
        std::vector<PendingTxRecord> survivors;
        for (PendingTxRecord& record : outbox.txs) {
            if (!seen.insert(record.txid).second) continue;  // duplicate: dropped, counted nowhere
            if (const std::uint64_t height = block_height_of.find(record.txid)->second;
                height != kInNoBlock) {
                const std::uint64_t depth = tip >= height ? tip - height : 0;
                const std::uint32_t confirmations = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(depth + 1, std::numeric_limits<std::uint32_t>::max()));
                if (confirmations >= record.confirmations_required) {
                    saturating_increment(report.confirmed);
                } else {
                    saturating_increment(report.kept);
                    survivors.push_back(std::move(record));
                }
                continue;
            }
            if (in_mempool.contains(record.txid)) {
                saturating_increment(report.kept);
                survivors.push_back(std::move(record));
                continue;
            }
            const std::uint64_t age = now > record.created_unix ? now - record.created_unix : 0;
            if (age > kPendingTxExpirySecs) {
                saturating_increment(report.expired);
                continue;
            }
            if (accept_to_mempool(chain, record.tx, config)) {
                record.last_rebroadcast_unix = now;
                saturating_increment(report.readmitted);
            } else {
                // Refused (a conflict, a fee too low): kept until it is confirmed
                // or expires.
                saturating_increment(report.kept);
            }
            survivors.push_back(std::move(record));
        }

        outbox = new_pending_tx_file(config);
        outbox.txs = std::move(survivors);
        return {};
    }));
    return report;
}

}  // namespace vove
