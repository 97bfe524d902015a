#pragma once
// A `vove` child process owned by a test: started in a directory with extra
// environment and an optional descriptor limit, its stdout read line by line
// with a deadline, its stderr captured in a file (or given it: a pipe the
// test holds), and stopped (SIGTERM, then SIGKILL) by pid when the test
// ends, on every path.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/net.h"
#include "support/run_vove.h"

namespace vove::testing {

// A loopback port that was free a moment ago (bound to port 0, then closed).
inline std::uint16_t free_loopback_port() {
    auto listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
    EXPECT_TRUE(listener);
    return listener ? listener->local_address()->port : 0;
}

// Fills the pipe or socket `fd` until it takes nothing more; its mode is
// left as it was.
inline void fill_to_the_brim(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Everything readable on `fd` now, the filler's 'x' (fill_to_the_brim's)
// left out; `fd` is left in non-blocking mode.
inline std::string drain_past_filler(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != 'x') got += buffer[i];
    return got;
}

// The child's standard streams where a test wants other than a stdout pipe
// it reads and a stderr file.
struct ChildStreams {
    // The child's stderr (a pipe end the test holds), instead of the file.
    std::optional<int> stderr_fd;
    // Stdout's pipe full before the child starts, as when its reader is
    // stuck: nothing the child writes there gets out until the test reads.
    bool stdout_full = false;
};

class VoveChild {
public:
    VoveChild(const std::filesystem::path& cwd, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, std::optional<rlim_t> open_files = std::nullopt,
              const ChildStreams& streams = {})
        : stderr_path_(cwd / ("child-stderr-" + std::to_string(::getpid()) + ".txt")) {
        const char* binary = std::getenv("VOVE_BINARY");
        if (binary == nullptr) return;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (streams.stdout_full) fill_to_the_brim(out[1]);
        const int err_fd = streams.stderr_fd.value_or(-1);
        std::vector<std::string> argv_text = {binary};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string err = stderr_path_.string();
        const std::string dir = cwd.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int e = err_fd >= 0 ? err_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e >= 0) ::dup2(e, STDERR_FILENO);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
            if (open_files) {
                const rlimit limit{*open_files, *open_files};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_fd_ = out[0];
    }
    VoveChild(const VoveChild&) = delete;
    VoveChild& operator=(const VoveChild&) = delete;
    ~VoveChild() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // A field of /proc/<pid>/status in its unit ("VmRSS" in kB, "Threads"),
    // 0 when it cannot be read.
    std::uint64_t proc_status(const std::string& field) const {
        std::istringstream in(slurp("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
        return 0;
    }

    // The next stdout line, or none when none came before the deadline.
    std::optional<std::string> read_line(std::uint64_t deadline_ms = 5000) {
        const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const std::uint64_t now = platform::monotonic_ms();
            if (out_fd_ < 0 || now >= end) return std::nullopt;
            pollfd p{out_fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(end - now)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string stderr_text() const { return slurp(stderr_path_); }
    // Stops reading stdout, as a log reader that went away would: the
    // child's later writes there meet a pipe with no reader.
    void close_stdout() {
        if (out_fd_ >= 0) ::close(out_fd_);
        out_fd_ = -1;
    }
    // Whether the child ended within `deadline_ms` (then it is reaped).
    bool exits_within(std::uint64_t deadline_ms) {
        const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (platform::monotonic_ms() >= end) return false;
            platform::sleep_ms(20);
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const std::uint64_t end = platform::monotonic_ms() + 3000;
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (platform::monotonic_ms() >= end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                platform::sleep_ms(10);
            }
            pid_ = -1;
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        out_fd_ = -1;
    }

private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

}  // namespace vove::testing
