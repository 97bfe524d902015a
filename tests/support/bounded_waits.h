#pragma once
// Waits that a failing test cannot turn into a hung test program: a thread
// that is stopped and joined on every way out of its scope, and a forked
// child that is killed when it outlives its deadline.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"

namespace vove::testing {

// A thread of a test. `stop` runs before the join (set the flag the thread
// polls, close the socket it reads), both when the test asks and when an
// ASSERT leaves the scope early, so the join never waits for ever and no
// joinable std::thread is destroyed.
//
//   std::atomic<bool> stop{false};
//   StoppedThread saver([&] { stop = true; }, [&] { save_loop(&stop); });
class StoppedThread {
public:
    template <class Body>
    StoppedThread(std::function<void()> stop, Body&& body)
        : stop_(std::move(stop)), thread_(std::forward<Body>(body)) {}
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;
    ~StoppedThread() { stop_and_join(); }

    void stop_and_join() {
        if (!thread_.joinable()) return;
        if (stop_) stop_();
        thread_.join();
    }

private:
    std::function<void()> stop_;
    std::thread thread_;
};

// Polls `done` until it holds or `deadline_ms` passes; whether it holds.
template <class Done>
bool eventually(Done done, std::uint64_t deadline_ms) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    for (;;) {
        if (done()) return true;
        if (platform::monotonic_ms() >= end) return false;
        platform::sleep_ms(5);
    }
}

// The wait status of forked child `pid` once it ends, or none when it is
// still running after `deadline_ms`: it is then killed and reaped, so that
// it holds no lock, pipe or output of the test program.
inline std::optional<int> exit_status_within(pid_t pid, std::uint64_t deadline_ms) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0) return std::nullopt;
        if (platform::monotonic_ms() >= end) break;
        platform::sleep_ms(5);
    }
    ::kill(pid, SIGKILL);
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return std::nullopt;
}

// Kills and reaps a forked child on every way out of a scope, unless it was
// reaped already (`release()`).
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        ::waitpid(pid_, &ignored, 0);
    }
    void release() { pid_ = -1; }

private:
    pid_t pid_;
};

// Runs `body` in a forked child, for what changes the whole process (where
// its stderr goes, how it writes it), and exits with what `body` returns:
// that exit code, or none when the child was killed by a signal or still
// ran after `deadline_ms` (then it is killed and reaped).
template <class Body>
std::optional<int> exit_code_of_forked(Body body, std::uint64_t deadline_ms) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) return std::nullopt;
    const auto status = exit_status_within(pid, deadline_ms);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

}  // namespace vove::testing
