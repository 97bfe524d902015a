#include "platform/durable_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "util/text.h"

namespace vove::platform {

namespace {

// How much a streamed file's writer lets pile up before it starts the
// device on it: large enough for long sequential writes, small enough that
// the final flush finds little left to do.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;

Status write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

int fsync_retry(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// A thread-directed timer whose signal interrupts a blocking flock (the
// handler does nothing and is installed without SA_RESTART), so the wait can
// speak and give up. A blocking flock is woken the moment the lock is
// released, where polling would let a busy holder starve the waiter.
int lock_tick_signal() { return SIGRTMIN + 2; }
void on_lock_tick(int) {}

class LockTicker {
public:
    explicit LockTicker(std::uint64_t interval_ms) {
        static const bool installed = [] {
            struct sigaction action {};
            action.sa_handler = on_lock_tick;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            return ::sigaction(lock_tick_signal(), &action, nullptr) == 0;
        }();
        if (!installed) return;
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, lock_tick_signal());
        ::pthread_sigmask(SIG_UNBLOCK, &tick, &saved_mask_);
        struct sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = lock_tick_signal();
        event._sigev_un._tid = static_cast<pid_t>(::gettid());
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
        armed_ = true;
        struct itimerspec spec {};
        spec.it_value.tv_sec = static_cast<time_t>(interval_ms / 1000);
        spec.it_value.tv_nsec = static_cast<long>(interval_ms % 1000) * 1'000'000;
        spec.it_interval = spec.it_value;
        ::timer_settime(timer_, 0, &spec, nullptr);
    }
    LockTicker(const LockTicker&) = delete;
    LockTicker& operator=(const LockTicker&) = delete;
    ~LockTicker() {
        if (!armed_) return;
        ::timer_delete(timer_);
        // A tick still pending would interrupt whatever this thread does next.
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, lock_tick_signal());
        ::pthread_sigmask(SIG_BLOCK, &tick, nullptr);
        const struct timespec now {};
        while (::sigtimedwait(&tick, nullptr, &now) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    bool armed() const { return armed_; }

private:
    timer_t timer_{};
    sigset_t saved_mask_{};
    bool armed_ = false;
};

Status wait_for_flock(int fd, int op, const std::filesystem::path& lock_file, const LockWait& wait) {
    const std::uint64_t start = monotonic_ms();
    const LockTicker ticker(std::clamp<std::uint64_t>(wait.notice_after_ms / 4, 1, 100));
    bool noticed = false;
    for (;;) {
        // Without a ticker (no timer to be had) the wait falls back to short polls.
        const int extra = ticker.armed() ? 0 : LOCK_NB;
        if (::flock(fd, op | extra) == 0) return {};
        if (errno != EINTR && errno != EWOULDBLOCK) return fail(os_error(errno));
        const std::uint64_t waited = monotonic_ms() - start;
        if (waited >= wait.give_up_after_ms) {
            const std::uint64_t limit = wait.give_up_after_ms;
            return fail(Error::io(IoKind::timed_out,
                                  cat("gave up after ", limit % 1000 == 0 ? cat(limit / 1000, " s") : cat(limit, " ms"),
                                      " waiting for the lock on ", lock_file.string())));
        }
        if (!noticed && waited >= wait.notice_after_ms) {
            noticed = true;
            if (wait.on_notice) wait.on_notice();
        }
        if (!ticker.armed()) sleep_ms(5);
    }
}

}  // namespace

Status create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
}

Result<SyncedFileWriter> SyncedFileWriter::open(const std::filesystem::path& path, FileAccess access) {
    return open_file(path, access, O_TRUNC);
}

Result<SyncedFileWriter> SyncedFileWriter::create_new(const std::filesystem::path& path, FileAccess access) {
    // Only the name goes: a symbolic link is removed, not followed, and a
    // hard link leaves the file it shares untouched.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    return open_file(path, access, O_EXCL);
}

Result<SyncedFileWriter> SyncedFileWriter::open_file(const std::filesystem::path& path, FileAccess access,
                                                     int how) {
    const bool private_file = access == FileAccess::owner_only;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd < 0) return fail(os_error(errno));
    SyncedFileWriter writer(fd);
    // O_CREAT's mode applies only to a new file; narrow an existing one
    // before any secret byte reaches it.
    if (private_file && ::fchmod(fd, 0600) != 0) return fail(os_error(errno));
    return writer;
}

Result<SyncedFileWriter> SyncedFileWriter::open_unnamed(const std::filesystem::path& dir, FileAccess access) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                          access == FileAccess::owner_only ? 0600 : 0644);
    if (fd < 0) return fail(os_error(errno));
    return SyncedFileWriter(fd);
}

SyncedFileWriter& SyncedFileWriter::operator=(SyncedFileWriter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        handed_to_device_ = other.handed_to_device_;
        other.fd_ = -1;
    }
    return *this;
}

SyncedFileWriter::~SyncedFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status SyncedFileWriter::append(std::string_view bytes) {
    if (fd_ < 0) return fail(os_error(EBADF));
    VOVE_CHECK(write_all(fd_, bytes));
    size_ += bytes.size();
    start_writeback();
    return {};
}

void SyncedFileWriter::start_writeback() {
    // Start the device on what is written so far while the rest is being
    // made; a failure here is only a lost head start (finish reports any
    // write the device refuses).
    if (size_ - handed_to_device_ >= kWritebackBytes) {
        (void)::sync_file_range(fd_, static_cast<off_t>(handed_to_device_),
                                static_cast<off_t>(size_ - handed_to_device_), SYNC_FILE_RANGE_WRITE);
        handed_to_device_ = size_;
    }
}

Status SyncedFileWriter::flush_written() {
    if (fd_ < 0) return fail(os_error(EBADF));
    if (const int e = fsync_retry(fd_); e != 0) return fail(os_error(e));
    return {};
}

Status SyncedFileWriter::finish() {
    if (fd_ < 0) return fail(os_error(EBADF));
    const int fd = fd_;
    fd_ = -1;
    if (const int e = fsync_retry(fd); e != 0) {
        ::close(fd);
        return fail(os_error(e));
    }
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
    return {};
}

Status SyncedFileWriter::finish_as(const std::filesystem::path& path) {
    if (fd_ < 0) return fail(os_error(EBADF));
    if (const int e = fsync_retry(fd_); e != 0) return fail(os_error(e));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    // Naming a file by its descriptor alone takes a privilege; the link of
    // its /proc entry does the same for anyone who may write the directory.
    if (::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return fail(os_error(errno));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
    return {};
}

Status SyncedFileWriter::finish_unsynced() {
    if (fd_ < 0) return fail(os_error(EBADF));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
    return {};
}

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access) {
    auto writer = VOVE_TRY(SyncedFileWriter::open(path, access));
    VOVE_CHECK(writer.append(bytes));
    return writer.finish();
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
}

std::optional<HeldFile> HeldFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return HeldFile(fd);
}

void HeldFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<FileIdentity> HeldFile::identity() const { return descriptor_identity(fd_); }

std::optional<HeldFile> SyncedFileWriter::hold() const {
    const int fd = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    return HeldFile(fd);
}

void remove_file_in_background(const std::filesystem::path& path) {
    std::optional<HeldFile> held = HeldFile::open(path);
    remove_file_quietly(path);  // only the name while the file is held
    if (!held) return;
    auto file = std::make_shared<HeldFile>(std::move(*held));
    if (!spawn_detached([file] { file->release(); })) file->release();
}

Status write_file_replacing(const std::filesystem::path& named, std::string_view bytes) {
    const std::filesystem::path path = VOVE_TRY(save_target(named));
    std::uint8_t salt[8];
    fill_random(salt);
    std::string name = path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : salt) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    const std::filesystem::path temp = path.parent_path() / name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(os_error(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(os_error(e));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(os_error(e));
    }
    return {};
}

Result<bool> link_if_absent(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(os_error(errno));
}

Status sync_directory(const std::filesystem::path& dir) {
    const std::filesystem::path target = dir.empty() ? std::filesystem::path(".") : dir;
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    const int e = fsync_retry(fd);
    ::close(fd);
    // Some file systems cannot sync a directory; the rename itself stands.
    if (e != 0 && e != EINVAL && e != EROFS) return fail(os_error(e));
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

Result<bool> path_exists(const std::filesystem::path& path) {
    struct stat st {};
    // lstat: a link whose target is missing is still an entry.
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(os_error(errno));
}

Result<std::optional<std::filesystem::path>> set_aside(const std::filesystem::path& path) {
    if (!VOVE_TRY(path_exists(path))) return std::optional<std::filesystem::path>();
    const std::string base = cat(path.filename().string(), ".bad-", unix_time_u32());
    std::filesystem::path aside = path.parent_path() / base;
    for (unsigned n = 1; VOVE_TRY(path_exists(aside)); ++n) aside = path.parent_path() / cat(base, '-', n);
    VOVE_CHECK(rename_replace(path, aside));
    return std::optional<std::filesystem::path>(std::move(aside));
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file, FileLockMode mode,
                                   const LockWait& wait) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && mode == FileLockMode::shared && (errno == EACCES || errno == EROFS)) {
        // A reader of a directory it may not write: lock through a read-only
        // descriptor, or, when nobody has made the lock file, without one.
        fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return FileLock(-1);
    }
    if (fd < 0) return fail(os_error(errno));
    const int op = mode == FileLockMode::exclusive ? LOCK_EX : LOCK_SH;
    // The common case: the lock is free.
    int taken;
    while ((taken = ::flock(fd, op | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0 && errno != EWOULDBLOCK) {
        const int e = errno;
        ::close(fd);
        return fail(os_error(e));
    }
    if (taken != 0) {
        if (auto waited = wait_for_flock(fd, op, lock_file, wait); !waited) {
            ::close(fd);
            return fail(std::move(waited).error());
        }
    }
    return FileLock(fd);
}

Result<ProcessLock> take_process_lock(const std::filesystem::path& lock_file) {
    // The holder's id is written into the file: a name that links to another
    // file (planted by whoever may write the directory) must not lead there.
    const std::string planted = cat(lock_file.string(), " links to another file; a lock file must be its own");
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP) return fail(planted);
        return fail(os_error(errno));
    }
    FileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(planted);
    int taken;
    while ((taken = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        const int e = errno;
        lock.fd_ = -1;  // never held: closing is all that is left
        if (e != EWOULDBLOCK) {
            ::close(fd);
            return fail(os_error(e));
        }
        std::string holder;
        char buffer[32];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        if (n > 0) holder = std::string(trim_ws(std::string_view(buffer, static_cast<std::size_t>(n))));
        return ProcessLock{std::nullopt, std::move(holder)};
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return fail(os_error(errno));
    return ProcessLock{std::move(lock), ""};
}

bool on_read_only_file_system(const std::filesystem::path& path) {
    struct statvfs info {};
    return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace vove::platform
