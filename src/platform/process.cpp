#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "util/text.h"

extern char** environ;

namespace vove::platform {

std::string ProcessExit::status_text() const {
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

}  // namespace

Result<ProcessExit> run_process(std::string_view program, const std::vector<std::string>& args) {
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

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done == pid) break;
        if (done < 0 && errno == EINTR) continue;
        return fail(os_error(done < 0 ? errno : ECHILD));
    }
    ProcessExit exit;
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

}  // namespace vove::platform
