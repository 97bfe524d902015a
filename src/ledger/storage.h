#pragma once
// Storage of the chain and the wallet files in the data directory.
//
// Within a process every read and write of chain.json, wallet.json and
// wallet-pending-txs.json happens under `storage_mutex` (hold a StorageLock).
// Between processes that share a data directory (a node and a `send` or
// `mine` run) an advisory file lock on "<data_dir>/storage.lock" orders the
// same reads and writes: take it with `lock_data_dir`, shared to read,
// exclusive to write or to create a missing file. Lock order: a caller's own
// lock (the node's chain mutex), then StorageLock, then the data-directory lock.
//
//   StorageLock lock;                                   // this process
//   auto paths = storage_paths(config);
//   auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
//   ... platform::read_file_checked(paths.wallet) ... write_file_atomically(paths.wallet, bytes)
//
// Files are replaced whole: the bytes go to "<name>.tmp" beside the target,
// which is synced, renamed over the target, and the directory synced. A
// target that is a symbolic link to a regular file is written through: the
// file it names is replaced and the link stays (platform::save_target).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "platform/durable_files.h"
#include "platform/named_mutex.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace vove {

struct ChainState;

struct StoragePaths {
    std::filesystem::path data_dir;
    std::filesystem::path chain;        // chain.json
    std::filesystem::path wallet;       // wallet.json
    std::filesystem::path pending_txs;  // wallet-pending-txs.json
    std::filesystem::path lock_file;    // storage.lock
};

StoragePaths storage_paths(const ChainParams& params);
StoragePaths storage_paths_for(const std::filesystem::path& data_dir);

// The storage mutex as clang's thread-safety analysis names it: only
// declared, never defined, for the marks alone (code that used it would not
// link). Being a named variable, it can take a place in a declared lock
// order (VOVE_ACQUIRED_BEFORE/AFTER name it through storage_mutex()), which
// a mutex reached only through a function call cannot.
extern platform::NamedMutex storage_capability;

// The one process-wide lock of the storage files, named "storage". It
// guards no data in memory: it serialises this process's reads and writes
// of the data directory, whose file lock (lock_data_dir) only orders them
// against other processes. A function that takes it says so with
// VOVE_EXCLUDES(storage_mutex()), so a direct call of one under a
// StorageLock fails the analysis (it would deadlock: the mutex is not
// recursive).
platform::NamedMutex& storage_mutex() VOVE_RETURN_CAPABILITY(storage_capability);

// Holds `storage_mutex` for its lifetime; fatal with "storage mutex poisoned"
// when a former holder left by an exception. The analysis follows it as a
// guard of the storage mutex; its body, which holds the mutex through a
// guard kept as a member, is beyond it.
class VOVE_SCOPED_CAPABILITY StorageLock {
public:
    StorageLock() VOVE_ACQUIRE(storage_mutex()) VOVE_NO_THREAD_SAFETY_ANALYSIS : guard_(storage_mutex().lock()) {}
    ~StorageLock() VOVE_RELEASE() VOVE_NO_THREAD_SAFETY_ANALYSIS {}
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;

private:
    platform::NamedMutex::Guard guard_;
};

// How long a command waits for another process's data-directory lock: after
// 2 s it says on stderr that it waits; after 120 s (far beyond any save or
// full load of a sound process) it gives up with an error, since the holder
// is then most likely stopped or hung.
inline constexpr std::uint64_t kDataDirLockNoticeMs = 2'000;
inline constexpr std::uint64_t kDataDirLockGiveUpMs = 120'000;

// Creates the data directory with all missing parents, then takes the
// inter-process lock of the data directory. Hold a StorageLock first.
Result<platform::FileLock> lock_data_dir(const StoragePaths& paths, platform::FileLockMode mode);

// "<stem>.tmp" beside the target ("chain.json" -> "chain.tmp"; a name without
// an extension, or whose only dot is its first character, gets ".tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Replaces a file's contents: write and sync the temporary file, rename it
// over the target, sync the directory. A failed write or rename leaves the
// target as it was (the temporary file is removed after a failed rename) and
// is the error; a failed directory sync after the rename is only a warning on
// stderr, since the new contents are in place. Takes no lock itself.
// `access` owner_only keeps both the temporary file and the target at mode
// 0600 (wallet files hold plaintext secret keys).
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             platform::FileAccess access = platform::FileAccess::shared);
// The same replacement for contents written in pieces: `fill` writes the
// whole of them into the temporary file, and its failure is the error (the
// target untouched, the temporary file removed). `saved`, when given, gets
// the identity of the file this save put in place, told from the file
// itself rather than from its name (none when it cannot be told), so that a
// file another program renamed over it at once is not taken for it; none
// too when the file no longer has the size and modification time of the
// bytes written (another program rewrote it in place after the rename).
using FileFill = std::function<Status(platform::SyncedFileWriter&)>;
Status write_file_atomically_streamed(const std::filesystem::path& path, const FileFill& fill,
                                      platform::FileAccess access = platform::FileAccess::shared,
                                      std::optional<platform::FileIdentity>* saved = nullptr);
// The same replacement, its contents begun ahead in a file with no name
// yet in the target's directory (platform::SyncedFileWriter::open_unnamed):
// `fill` writes the rest, and the file is flushed before it is named.
Status write_file_atomically_continued(const std::filesystem::path& path, platform::SyncedFileWriter started,
                                       const FileFill& fill,
                                       std::optional<platform::FileIdentity>* saved = nullptr);
// The same replacement, neither file nor directory flushed to the device:
// for a file that checks itself when read, so that one a crash loses or
// tears costs a reader only its shortcut (the validated record and its
// snapshot). A reader still never sees a torn file while the system runs.
Status write_cache_file_atomically(const std::filesystem::path& path, const FileFill& fill);

// The chain.json record.
struct PersistedUtxo {
    OutPoint outpoint;
    CoinRecord coin;
    bool operator==(const PersistedUtxo&) const = default;
};

struct PersistedChainState {
    std::string network;
    std::vector<Block> blocks;
    std::vector<PersistedUtxo> utxos;
    std::vector<Transaction> mempool;
    bool operator==(const PersistedChainState&) const = default;
};

// Orders by the text "<txid hex>:<vout decimal>", byte by byte (the writer
// sorts by the same key, formatted once per entry: ledger/utxo_order.h).
bool persisted_utxo_less(const PersistedUtxo& a, const PersistedUtxo& b);

// The pretty chain.json text of a state (UTXOs sorted, no trailing newline),
// handed to `sink` in order, piece by piece: the block and coin records are
// written across cores a bounded run at a time, so the whole text never
// sits in memory. A failing sink stops the writing and is the error.
using TextSink = std::function<Status(std::string_view)>;
Status write_chain_json_to(const ChainState& state, const TextSink& sink);
// The same text whole (tests, benchmarks, the official snapshot's fixture).
std::string chain_json_text(const ChainState& state);
// chain.json is saved only through the read-modify-write path
// (ledger/stored_chain.h); its writer is the ledger's own
// (ledger/chain_json_write.h).
// The whole text of chain.json (or of an official full snapshot).
Result<PersistedChainState> parse_chain_json(std::string_view bytes);
// The same record and the same errors, the text read across cores: a text
// laid out as chain_json_text lays it out is cut at its block and coin
// boundaries and the pieces are read in parallel; any other text, and any
// piece that fails, is read whole by parse_chain_json.
Result<PersistedChainState> parse_chain_json_parallel(std::string_view bytes);
// A persisted record written as read (UTXOs in their stored order).
std::string persisted_chain_json_text(const PersistedChainState& record, JsonStyle style);

}  // namespace vove
