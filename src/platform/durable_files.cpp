#include "platform/durable_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace vove::platform {

namespace {

std::atomic<bool> g_fail_renames{false};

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

}  // namespace

Status create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
}

Status write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access) {
    const bool private_file = access == FileAccess::owner_only;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          private_file ? 0600 : 0644);
    if (fd < 0) return fail(os_error(errno));
    // O_CREAT's mode applies only to a new file; narrow an existing one
    // before any secret byte reaches it.
    if (private_file && ::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(os_error(e));
    }
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (const int e = fsync_retry(fd); e != 0) {
        ::close(fd);
        return fail(os_error(e));
    }
    if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
    return {};
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (g_fail_renames.load(std::memory_order_relaxed)) return fail(os_error(EXDEV));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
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
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return fail(os_error(errno));
}

void set_rename_failure_for_testing(bool fail_renames) {
    g_fail_renames.store(fail_renames, std::memory_order_relaxed);
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file, FileLockMode mode) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && mode == FileLockMode::shared && (errno == EACCES || errno == EROFS)) {
        // A reader of a directory it may not write: lock through a read-only
        // descriptor, or, when nobody has made the lock file, without one.
        fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return FileLock(-1);
    }
    if (fd < 0) return fail(os_error(errno));
    const int op = mode == FileLockMode::exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return fail(os_error(e));
    }
    return FileLock(fd);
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
