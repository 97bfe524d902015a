#include "ledger/storage.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ledger/data_dir_files.h"
#include "ledger/utxo_order.h"
#include "platform/stderr_lines.h"
#include "util/text.h"

namespace vove {

StoragePaths storage_paths_for(const std::filesystem::path& data_dir) {
    StoragePaths paths;
    paths.data_dir = data_dir;
    paths.chain = data_dir_file(data_dir, DataDirFile::chain);
    paths.wallet = data_dir_file(data_dir, DataDirFile::wallet);
    paths.pending_txs = data_dir_file(data_dir, DataDirFile::pending_txs);
    paths.lock_file = data_dir_file(data_dir, DataDirFile::storage_lock);
    return paths;
}

StoragePaths storage_paths(const ChainParams& params) {
    return storage_paths_for(std::filesystem::path(params.node.data_dir));
}

platform::NamedMutex& storage_mutex() {
    // Never destroyed: threads may still store while the process exits.
    static platform::NamedMutex* const mutex = new platform::NamedMutex("storage");
    return *mutex;
}

Result<platform::FileLock> lock_data_dir(const StoragePaths& paths, platform::FileLockMode mode) {
    VOVE_CHECK(platform::create_dir_all(paths.data_dir));
    platform::LockWait wait;
    wait.notice_after_ms = kDataDirLockNoticeMs;
    wait.give_up_after_ms = kDataDirLockGiveUpMs;
    // Under a node's chain mutex the notice waits for its release
    // (platform::HeldStderrLines).
    wait.on_notice = [&] {
        platform::write_stderr_line(cat("waiting for another vove process that holds the data-directory lock ",
                                        paths.lock_file.string(), " (giving up after ", kDataDirLockGiveUpMs / 1000,
                                        " s)"));
    };
    auto lock = platform::FileLock::acquire(paths.lock_file, mode, wait);
    if (lock) return lock;
    // Only a wait that ran out means another process holds the lock.
    if (lock.error().is_io(IoKind::timed_out))
        return fail(std::move(lock).error().context("the data directory is locked by another vove process"));
    if (platform::on_read_only_file_system(paths.data_dir))
        return fail(std::move(lock).error().context(cat("the data directory ", paths.data_dir.string(), " is read-only")));
    return fail(std::move(lock).error().context(cat("cannot lock the data directory ", paths.data_dir.string())));
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    // std::filesystem treats a leading dot as part of the stem, as intended here.
    tmp.replace_extension("tmp");
    return tmp;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             platform::FileAccess access) {
    return write_file_atomically_streamed(
        path, [&](platform::SyncedFileWriter& out) { return out.append(bytes); }, access);
}

namespace {

enum class Durability { synced, cache };

// `started`: the contents begun in an unnamed file of the target's
// directory, named the temporary file only once whole and flushed.
// `saved`, when given, gets the identity of the file written, told from
// its own descriptor once it is in place (none when that fails).
Status replace_file(const std::filesystem::path& named, const FileFill& fill, platform::FileAccess access,
                    Durability durability, std::optional<platform::SyncedFileWriter> started = std::nullopt,
                    std::optional<platform::FileIdentity>* saved = nullptr) {
    if (saved != nullptr) saved->reset();
    // Through a link the file it names is replaced, never the link: the
    // file kept elsewhere would otherwise stop changing.
    const std::filesystem::path path = VOVE_TRY(platform::save_target(named));
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) VOVE_CHECK(platform::create_dir_all(parent));
    const std::filesystem::path tmp = temporary_path_for(path);
    // Whoever ignores the data-directory lock (a backup restored by hand)
    // may rename another file over the target right after this save's
    // rename: only the written file's own descriptor tells which is ours.
    std::optional<platform::HeldFile> held;
    std::uint64_t written_size = 0;
    const auto hold = [&](const platform::SyncedFileWriter& writer) {
        if (auto file = writer.hold()) held.emplace(std::move(*file));
        written_size = writer.size();
    };
    auto written = [&]() -> Status {
        if (started) {
            VOVE_CHECK(fill(*started));
            if (saved != nullptr) hold(*started);
            return started->finish_as(tmp);
        }
        // The temporary name is this save's alone (the data-directory lock
        // is held): a file or link found there is a leftover or planted.
        auto out = VOVE_TRY(platform::SyncedFileWriter::create_new(tmp, access));
        VOVE_CHECK(fill(out));
        if (saved != nullptr) hold(out);
        return durability == Durability::synced ? out.finish() : out.finish_unsynced();
    }();
    if (!written) {
        platform::remove_file_quietly(tmp);  // a partial copy helps nobody
        return written;
    }
    // The written bytes' modification time, which the rename leaves as it is.
    std::optional<platform::FileIdentity> as_written;
    if (held) {
        if (auto identity = held->identity()) as_written = *identity;
    }
    // The target is never removed or written in place: until the rename
    // lands, it holds the previous complete file, and a failed rename leaves
    // it so (writing it directly instead could leave it empty on a full disk).
    if (auto renamed = platform::rename_replace(tmp, path); !renamed) {
        platform::remove_file_quietly(tmp);
        return renamed;
    }
    if (durability == Durability::synced) {
        // The new contents are in place; a failed directory sync only weakens
        // their durability across a power loss. Failing here would make a caller
        // report as undone a change that was made (and a retry repeat it).
        if (auto synced = platform::sync_directory(parent); !synced) {
            platform::write_stderr_line(cat("warning: ", path.string(),
                                            " was saved, but syncing its directory failed: ",
                                            synced.error().display_chain()));
        }
    }
    // Told last, so that the file's identity no longer moves (the rename
    // changes its change time). Unknown, the caller only loads it again.
    // A program that ignores the data-directory lock (`cp backup chain.json`)
    // may have rewritten the file in place since the rename: its identity is
    // then that of bytes this save did not write, and none is kept.
    if (as_written) {
        auto identity = held->identity();
        if (identity && identity->size == written_size && identity->modified_ns == as_written->modified_ns)
            *saved = *identity;
    }
    return {};
}

}  // namespace

Status write_file_atomically_streamed(const std::filesystem::path& path, const FileFill& fill,
                                      platform::FileAccess access, std::optional<platform::FileIdentity>* saved) {
    return replace_file(path, fill, access, Durability::synced, std::nullopt, saved);
}

Status write_file_atomically_continued(const std::filesystem::path& path, platform::SyncedFileWriter started,
                                       const FileFill& fill, std::optional<platform::FileIdentity>* saved) {
    return replace_file(path, fill, platform::FileAccess::shared, Durability::synced, std::move(started), saved);
}

Status write_cache_file_atomically(const std::filesystem::path& path, const FileFill& fill) {
    return replace_file(path, fill, platform::FileAccess::shared, Durability::cache);
}

bool persisted_utxo_less(const PersistedUtxo& a, const PersistedUtxo& b) {
    return UtxoSortKey(a.outpoint) < UtxoSortKey(b.outpoint);
}

}  // namespace vove
