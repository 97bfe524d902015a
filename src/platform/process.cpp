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

// Reaps `pid` once it has ended, waiting at most until `until_ms` (monotonic)
// when given: true with `status` filled, false when the time ran out first.
// A pidfd lets the wait sleep until the child ends; kernels without one get
// a short poll.
class ChildWaiter {
public:
    explicit ChildWaiter(pid_t pid) : pid_(pid) {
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
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, until_ms ? WNOHANG : 0);
            if (done == pid_) return true;
            if (done < 0 && errno != EINTR) return fail(os_error(errno));
            if (done < 0 || !until_ms) continue;
            const std::uint64_t now = monotonic_ms();
            if (now >= *until_ms) return false;
            const std::uint64_t left = *until_ms - now;
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                (void)::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(left, INT_MAX)));
            } else {
                sleep_ms(std::min<std::uint64_t>(left, 10));
            }
        }
    }

private:
    pid_t pid_;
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
    pid_t pid = 0;
    if (const int rc = ::posix_spawnp(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ); rc != 0)
        return fail(os_error(rc));

    ChildWaiter waiter(pid);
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
