#pragma once
// The POSIX file-system steps of durable storage: directory creation with all
// missing parents, a synced whole-file write, rename with replacement,
// directory sync, quiet removal, and an advisory whole-file lock (flock) that
// orders separate processes sharing one data directory. Failures carry the
// operating system's text and nothing else.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "util/error.h"

namespace vove::platform {

// Creates `dir` and every missing parent; an existing directory is success.
Status create_dir_all(const std::filesystem::path& dir);

// Creates or truncates `path`, writes every byte and flushes it to the device
// (fsync) before closing, so a later rename never exposes a short file.
// Who may read a written file: whoever the umask allows, or only its owner
// (files that hold plaintext secret keys). An existing file written with
// owner_only has its permissions narrowed too.
enum class FileAccess { shared, owner_only };

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access = FileAccess::shared);

// The same write in pieces, for files too large to build whole in memory:
// `open` creates or truncates the file, `append` adds bytes at its end,
// `finish` flushes it to the device and closes it. A writer dropped
// unfinished closes the file as it is (the caller removes it). The device
// is handed the bytes as they come, so `finish` waits only for the last of
// them, not for the whole file.
class HeldFile;

class SyncedFileWriter {
public:
    static Result<SyncedFileWriter> open(const std::filesystem::path& path, FileAccess access = FileAccess::shared);
    // A new file under `path`: whatever has that name first (a file left by
    // an interrupted write, a link to a file elsewhere) loses the name and
    // is never written through; an entry that takes the name again before
    // the file is created is an error, not followed.
    static Result<SyncedFileWriter> create_new(const std::filesystem::path& path,
                                               FileAccess access = FileAccess::shared);
    // A file with no name yet in `dir`, for contents written before it is
    // known whether they will be kept: if the process ends first, nothing
    // of it is left behind. Fails where the file system has no such files.
    static Result<SyncedFileWriter> open_unnamed(const std::filesystem::path& dir,
                                                 FileAccess access = FileAccess::shared);

    SyncedFileWriter(SyncedFileWriter&& other) noexcept
        : fd_(other.fd_), size_(other.size_), handed_to_device_(other.handed_to_device_) {
        other.fd_ = -1;
    }
    SyncedFileWriter& operator=(SyncedFileWriter&& other) noexcept;
    SyncedFileWriter(const SyncedFileWriter&) = delete;
    SyncedFileWriter& operator=(const SyncedFileWriter&) = delete;
    ~SyncedFileWriter();

    Status append(std::string_view bytes);
    // Flushes the bytes written so far to the device and waits for it, so
    // that finish() waits only for those that come after: for a writer whose
    // bytes come slowly, on a thread that may wait. (Handing bytes to the
    // device is not enough: a virtual disk may keep them in its own cache
    // until the flush, which then costs as much as writing them.)
    Status flush_written();
    std::uint64_t size() const { return size_; }
    // The file being written, held by a descriptor of its own that outlives
    // this writer: its identity can so be told after a rename gives it its
    // name, whatever has that name by then. None when no descriptor is left.
    std::optional<HeldFile> hold() const;
    Status finish();
    // finish() for a file opened unnamed, which then gets the name `path`
    // (any file of that name is replaced first): flushed before it has a
    // name, so no name ever shows a short file.
    Status finish_as(const std::filesystem::path& path);
    // Closes without waiting for the device: for files that a crash may
    // lose or tear without harm (a cache that checks itself when read).
    Status finish_unsynced();

private:
    explicit SyncedFileWriter(int fd) : fd_(fd) {}
    void start_writeback();
    static Result<SyncedFileWriter> open_file(const std::filesystem::path& path, FileAccess access, int how);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t handed_to_device_ = 0;  // bytes whose writeback has been started
};

// A file held open by descriptor alone, so that replacing or removing its
// name does not free it yet: freeing a large file (dropping its cached
// pages) then happens when this is released, at a moment the caller picks,
// rather than inside the rename that replaces it. None when the file cannot
// be opened.
class HeldFile {
public:
    static std::optional<HeldFile> open(const std::filesystem::path& path);
    // Takes over an open descriptor: closed on release.
    explicit HeldFile(int fd) : fd_(fd) {}
    HeldFile(HeldFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldFile& operator=(HeldFile&&) = delete;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { release(); }
    void release();
    // The identity of the file held, whatever name it has now.
    Result<FileIdentity> identity() const;

private:
    int fd_ = -1;
};

// Removes `path`'s name now and lets go of the file on a thread of its
// own: for a large file nobody needs again, whose freeing (dropping its
// cached pages, some 50 ms for 150 MB) nothing should wait for. Should the
// process end first, the system frees it all the same; with no thread to
// be had it is freed here. Errors are ignored.
void remove_file_in_background(const std::filesystem::path& path);

// Writes the whole file under a name unique to this writer next to `path`
// and renames it into place: a reader sees the old file or the new one,
// never a torn one. Not synced: for files the network can rebuild, where
// the last whole write winning is enough. A link to a regular file is
// written through (save_target).
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` onto `to`, replacing `to` in one step.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Publishes a written file under a second name only if that name is free
// (a hard link): true when published, false when `to` already exists. Of
// several writers racing for one name exactly one wins, and no reader ever
// sees a partly written file under it.
Result<bool> link_if_absent(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a directory's entries (a completed rename) to the device.
Status sync_directory(const std::filesystem::path& dir);

// Removes a file; a failure is ignored.
void remove_file_quietly(const std::filesystem::path& path);

// True when the path names an existing entry, a symbolic link included
// whatever it points to; "no such file" is the only answer of absence, any
// other failure is returned.
Result<bool> path_exists(const std::filesystem::path& path);

// Moves a stored file that could not be loaded out of the way, before a save
// writes over its name: to "<name>.bad-<unix time>" in its directory ("-<n>"
// added when that is taken), a link moved as the link itself. Returns the
// new name, none when nothing was at the path.
Result<std::optional<std::filesystem::path>> set_aside(const std::filesystem::path& path);

enum class FileLockMode { shared, exclusive };

// Whether `path` lies on a file system mounted read-only.
bool on_read_only_file_system(const std::filesystem::path& path);

// How long a lock request waits when another holder has the lock: after
// `notice_after_ms` `on_notice` runs once (to tell the user why nothing
// happens); after `give_up_after_ms` the request fails with a timed-out
// error (IoKind::timed_out), which no other failure of a request has.
struct LockWait {
    std::uint64_t notice_after_ms = 2'000;
    std::uint64_t give_up_after_ms = 120'000;
    std::function<void()> on_notice;
};

// An advisory lock (flock) on a lock file, held until destruction. Waits as
// `wait` says when the lock is held elsewhere. The lock file is created when
// missing and never removed. A shared lock in a directory the process may not
// write is taken through a read-only descriptor, or not at all when the lock
// file does not exist.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& lock_file, FileLockMode mode,
                                    const LockWait& wait = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Releases early; the destructor then does nothing.
    void release();

private:
    friend Result<struct ProcessLock> take_process_lock(const std::filesystem::path& lock_file);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A lock for the life of this process, without waiting: the exclusive lock
// on `lock_file` (created when missing), with this process's id written into
// the file. The kernel drops the lock when the process ends, however it ends.
// When another process holds it: no lock, and `holder_pid` is the id that
// process wrote (empty when it has not written one yet). A lock file that
// is a symbolic link, or a second name of another file, is an error: the id
// is never written through it.
struct ProcessLock {
    std::optional<FileLock> lock;
    std::string holder_pid;
};
Result<ProcessLock> take_process_lock(const std::filesystem::path& lock_file);

}  // namespace vove::platform
