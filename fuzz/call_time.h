#pragma once
// Whether a call to the node kept to its time, judged so that a slow machine
// does not read as a fault (dial_reply_fuzz.cpp, official_catch_up_fuzz.cpp,
// relay_reply_fuzz.cpp). Two checks:
//
//   - The remote side notes the time of each connection and request it
//     sees (Sightings). One seen after the call's deadline plus one send
//     timeout is a fault whatever the machine's speed: the node went on
//     asking when its own deadline had passed, later than one blocked send
//     can explain.
//   - The whole call may pass its budget and grace only by the slowdown of
//     a fixed job (Pace): timed at start-up, and again after a call that
//     took longer than budget and grace. A call twice as long on a machine
//     twice as slow is the machine's.
//
//   Pace pace([&] { replay the fixture chain });   // once per process
//   Sightings seen;                                 // the remote side notes
//   ... started = monotonic_ms(); call; took = monotonic_ms() - started ...
//   check_call_time({budget, grace, send_timeout}, started, took, seen.latest(), pace, "a strategy");

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <cerrno>
#include <ctime>
#include <sys/socket.h>
#include <sys/time.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "driver.h"

namespace vove::fuzz {

// Monotonic times (platform::monotonic_ms) at which the remote side saw
// the node connect or ask, from any of its threads.
class Sightings {
public:
    void note() { note_at(platform::monotonic_ms()); }
    void note_at(std::uint64_t ms) {
        const std::lock_guard lock(mutex_);
        times_.push_back(ms);
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        times_.clear();
    }
    std::uint64_t latest() const {
        const std::lock_guard lock(mutex_);
        return times_.empty() ? 0 : *std::max_element(times_.begin(), times_.end());
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> times_;
};

// Makes the kernel stamp what arrives on `fd` with its time of arrival
// (read_noting): a remote side busy writing, or a thread kept waiting on a
// loaded machine, reads a request later than it came.
inline void stamp_arrivals(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
}

// recv(2) on `fd` (its errno kept), noting in `seen` when the last bytes
// read arrived: the kernel's stamp (stamp_arrivals) taken to the monotonic
// clock, or now where there is none.
inline ssize_t read_noting(int fd, void* buffer, std::size_t size, Sightings& seen) {
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(fd, &message, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    const std::uint64_t now = platform::monotonic_ms();
    std::uint64_t at = now;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMP) continue;
        timeval stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec wall;
        ::clock_gettime(CLOCK_REALTIME, &wall);
        const std::int64_t wall_ms = std::int64_t{wall.tv_sec} * 1000 + wall.tv_nsec / 1000000;
        const std::int64_t stamp_ms = std::int64_t{stamp.tv_sec} * 1000 + stamp.tv_usec / 1000;
        const std::int64_t ago = std::max<std::int64_t>(0, wall_ms - stamp_ms);
        at = now - std::min<std::uint64_t>(now, static_cast<std::uint64_t>(ago));
    }
    seen.note_at(at);
    return n;
}

// A fixed job for Pace: the node's replay of every block of `chain`.
inline std::function<void()> replay_job(const ChainState& chain, const Config& config) {
    return [&chain, &config] {
        if (!replay_and_verify_chain(chain, config, feature_hooks())) {
            std::fputs("fuzz: the fixture chain does not replay\n", stderr);
            std::exit(2);
        }
    };
}

// The machine's speed, by a fixed job's time.
class Pace {
public:
    // Runs `job` a few times now: the fastest run is the machine's speed at
    // its best, which every later timing is compared with.
    explicit Pace(std::function<void()> job) : job_(std::move(job)) { base_ms_ = std::max<double>(fastest(kStartRuns), 1.0); }

    // How many times slower the machine is now than at start-up (at least
    // 1): the job's mean time over a few runs, over the base.
    double slowdown() {
        double total = 0;
        for (int i = 0; i < kAfterRuns; ++i) total += static_cast<double>(time_once());
        return std::max(1.0, total / kAfterRuns / base_ms_);
    }

    double base_ms() const { return base_ms_; }

private:
    static constexpr int kStartRuns = 5;
    static constexpr int kAfterRuns = 3;

    std::uint64_t time_once() {
        const std::uint64_t start = platform::monotonic_ms();
        job_();
        return platform::monotonic_ms() - start;
    }
    std::uint64_t fastest(int runs) {
        std::uint64_t best = UINT64_MAX;
        for (int i = 0; i < runs; ++i) best = std::min(best, time_once());
        return best;
    }

    std::function<void()> job_;
    double base_ms_ = 1;
};

struct CallLimits {
    std::uint64_t budget_ms;        // the call's deadline after its start
    std::uint64_t grace_ms;         // a step started at the edge, closes
    std::uint64_t send_timeout_ms;  // one blocked send's longest wait
};

// `started`, `took`: the call's start (monotonic ms) and length; `latest`:
// the latest time the remote side saw the node connect or ask (0 for
// never). `what` names the call in a failure's text ("a strategy").
inline void check_call_time(const CallLimits& limits, std::uint64_t started, std::uint64_t took,
                            std::uint64_t latest, Pace& pace, const std::string& what) {
    if (latest > started + limits.budget_ms + limits.grace_ms + limits.send_timeout_ms) {
        std::fprintf(stderr, "fuzz: seen %llu ms after the call's start; budget %llu, grace %llu, send timeout %llu\n",
                     static_cast<unsigned long long>(latest - started),
                     static_cast<unsigned long long>(limits.budget_ms),
                     static_cast<unsigned long long>(limits.grace_ms),
                     static_cast<unsigned long long>(limits.send_timeout_ms));
        check(false, what + " connected or asked after its deadline and one send timeout");
    }
    const std::uint64_t allowed = limits.budget_ms + limits.grace_ms;
    if (took <= allowed) return;
    const double slowdown = pace.slowdown();
    if (static_cast<double>(took) <= static_cast<double>(allowed) * slowdown) return;
    std::fprintf(stderr, "fuzz: the call took %llu ms; budget and grace %llu ms; the machine %.2f times slower than at start (fixed job %.0f ms)\n",
                 static_cast<unsigned long long>(took), static_cast<unsigned long long>(allowed), slowdown,
                 pace.base_ms());
    check(false, what + " ran past its budget by more than the machine's slowdown");
}

}  // namespace vove::fuzz
