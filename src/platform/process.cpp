#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stderr_lines.h"
#include "util/text.h"

extern char** environ;

namespace vove::platform {

std::string ProcessExit::status_text() const {
    if (timed_out) return cat("timed out after ", time_limit.count(), " ms");
    if (signaled) return cat("killed by signal ", signal);
    return cat("exit code: ", code);
}

namespace {

// Attributes that undo what this process may have set for itself (an
// ignored SIGPIPE, blocked signals), so the child starts as from a shell.
class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int prepare() {
        if (!ok_) return ENOMEM;
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (const int rc = ::posix_spawnattr_setsigmask(&attr_, &empty); rc != 0) return rc;
        if (const int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults); rc != 0) return rc;
        return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// File actions for the child, none until one is added.
class FileActions {
public:
    FileActions() = default;
    ~FileActions() {
        if (used_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // The child's `target` becomes a copy of `fd`.
    int dup_onto(int fd, int target) {
        if (!used_) {
            if (const int rc = ::posix_spawn_file_actions_init(&actions_); rc != 0) return rc;
            used_ = true;
        }
        return ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
    }
    const posix_spawn_file_actions_t* get() const { return used_ ? &actions_ : nullptr; }

private:
    posix_spawn_file_actions_t actions_{};
    bool used_ = false;
};

// A child's stderr while this process's never waits: a pipe that the thread
// waiting for the child reads as it waits, each line passed on through
// write_stderr_line (dropped, not waited for, while stderr is full), so a
// child can no more hold its parent through stderr than the parent's own
// lines can. A line longer than kChildLineBytes is passed on in pieces: a
// child costs bounded memory.
class ChildStderr {
public:
    static constexpr std::size_t kChildLineBytes = 4096;
    static constexpr int kReadsAtOnce = 16;

    ChildStderr() = default;
    ~ChildStderr() {
        close_end(read_);
        close_end(write_);
    }
    ChildStderr(const ChildStderr&) = delete;
    ChildStderr& operator=(const ChildStderr&) = delete;

    // The pipe, its read end not waiting; an error number when it cannot be had.
    int open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
        read_ = ends[0];
        write_ = ends[1];
        if (::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK) != 0) return errno;
        return 0;
    }
    int write_end() const { return write_; }
    // The end to watch, -1 once the child's side is closed.
    int read_end() const { return read_; }
    // Once the child holds its own copy of the write end.
    void spawned() { close_end(write_); }

    // Passes on the whole lines readable now, up to kReadsAtOnce reads, so
    // a child that never stops writing still lets its deadline be seen.
    void pass_on_available() {
        char buffer[4096];
        for (int reads = 0; read_ >= 0 && reads < kReadsAtOnce; ++reads) {
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;  // counted: a read all the same
            if (n <= 0) {
                // Closed on the child's side (or broken): nothing more comes.
                if (n == 0 || errno != EAGAIN) close_end(read_);
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    write_stderr_line(partial_);
                    partial_.clear();
                    continue;
                }
                partial_ += buffer[i];
                if (partial_.size() >= kChildLineBytes) {
                    write_stderr_line(partial_);
                    partial_.clear();
                }
            }
        }
    }
    // Once the child is reaped: what it left, its last line unended too. A
    // process it left behind holding the pipe is not waited for.
    void finish() {
        pass_on_available();
        if (!partial_.empty()) write_stderr_line(partial_);
        partial_.clear();
        close_end(read_);
    }

private:
    static void close_end(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int read_ = -1;
    int write_ = -1;
    std::string partial_;
};

// Reaps `pid` once it has ended, waiting at most until `until_ms` (monotonic)
// when given: true with `status` filled, false when the time ran out first.
// A pidfd lets the wait sleep until the child ends; kernels without one get
// a short poll. With `err`, the child's stderr is passed on while it waits.
class ChildWaiter {
public:
    ChildWaiter(pid_t pid, ChildStderr* err) : pid_(pid), err_(err) {
#ifdef SYS_pidfd_open
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    ~ChildWaiter() {
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    ChildWaiter(const ChildWaiter&) = delete;
    ChildWaiter& operator=(const ChildWaiter&) = delete;

    Result<bool> wait(int& status, std::optional<std::uint64_t> until_ms) {
        // Blocking in waitpid is for a wait with nothing else to do.
        const bool watching = until_ms || err_ != nullptr;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, watching ? WNOHANG : 0);
            if (done == pid_) return true;
            if (done < 0 && errno != EINTR) return fail(os_error(errno));
            if (done < 0 || !watching) continue;
            int timeout = -1;
            if (until_ms) {
                const std::uint64_t now = monotonic_ms();
                if (now >= *until_ms) return false;
                timeout = static_cast<int>(std::min<std::uint64_t>(*until_ms - now, INT_MAX));
            }
            if (pidfd_ < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
            pollfd watched[2];
            nfds_t count = 0;
            if (pidfd_ >= 0) watched[count++] = pollfd{pidfd_, POLLIN, 0};
            if (err_ != nullptr && err_->read_end() >= 0) watched[count++] = pollfd{err_->read_end(), POLLIN, 0};
            if (count == 0) sleep_ms(static_cast<std::uint64_t>(timeout));
            else (void)::poll(watched, count, timeout);
            if (err_ != nullptr) err_->pass_on_available();
        }
    }

private:
    pid_t pid_;
    ChildStderr* err_;
    int pidfd_ = -1;
};

}  // namespace

Result<ProcessExit> run_process(std::string_view program, const std::vector<std::string>& args,
                                std::optional<ProcessDeadline> deadline) {
    std::vector<std::string> text;
    text.reserve(args.size() + 1);
    text.emplace_back(program);
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(text.size() + 1);
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    if (const int rc = attributes.prepare(); rc != 0) return fail(os_error(rc));
    std::optional<ChildStderr> err;
    FileActions actions;
    if (stderr_never_waits()) {
        if (const int rc = err.emplace().open(); rc != 0) return fail(os_error(rc));
        if (const int rc = actions.dup_onto(err->write_end(), STDERR_FILENO); rc != 0) return fail(os_error(rc));
    }
    pid_t pid = 0;
    if (const int rc = ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ); rc != 0)
        return fail(os_error(rc));
    if (err) err->spawned();

    ChildWaiter waiter(pid, err ? &*err : nullptr);
    int status = 0;
    ProcessExit exit;
    if (!deadline) {
        VOVE_CHECK(waiter.wait(status, std::nullopt));
    } else if (!VOVE_TRY(waiter.wait(status, monotonic_ms() + static_cast<std::uint64_t>(deadline->limit.count())))) {
        // Past its time: ask, then insist, then reap, so no zombie stays.
        exit.timed_out = true;
        exit.time_limit = deadline->limit;
        ::kill(pid, SIGTERM);
        if (!VOVE_TRY(waiter.wait(status, monotonic_ms() + static_cast<std::uint64_t>(deadline->grace.count())))) {
            ::kill(pid, SIGKILL);
            VOVE_CHECK(waiter.wait(status, std::nullopt));
        }
    }
    if (err) err->finish();
    if (WIFSIGNALED(status)) {
        exit.signaled = true;
        exit.signal = WTERMSIG(status);
    } else {
        exit.code = WEXITSTATUS(status);
    }
    return exit;
}

Status create_exclusive_file(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error(errno));
    ::close(fd);
    return {};
}

void keep_running_when_readers_go() { (void)::signal(SIGPIPE, SIG_IGN); }

}  // namespace vove::platform
