#pragma once
// Readiness of many descriptors at once (epoll), for a serving loop that
// holds many slow or idle connections without a thread for each. Any thread
// may wake a waiting loop (an eventfd inside), so work handed back to the
// loop is seen at once instead of at its next time-out.
//
// Level-triggered: a descriptor that stays readable is reported by every
// wait until it is read dry or removed. Only the loop's own thread calls
// add, modify, remove and wait; wake is for everyone.

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/net.h"
#include "util/error.h"

namespace vove::platform {

// What a descriptor is watched for, and what a wait reports (bits).
enum PollEvent : std::uint32_t {
    poll_readable = 1,
    poll_writable = 2,
    // The peer closed (its sending side, when reading is watched) or the
    // socket failed.
    poll_hangup = 4,
    // With poll_readable, for a descriptor that several pollers watch (a
    // listener shared by threads): an event wakes one of the pollers that
    // are waiting (seldom a few), not all of them, trying them in the order
    // they began to watch. Such a watch is changed by remove and add, never
    // by modify.
    poll_exclusive = 8,
};

struct PollReady {
    std::uint64_t token = 0;  // the caller's name for the descriptor
    std::uint32_t events = 0;
};

class Poller {
public:
    static Result<Poller> create();

    Status add(int fd, std::uint32_t interest, std::uint64_t token);
    Status modify(int fd, std::uint32_t interest, std::uint64_t token);
    Status remove(int fd);

    // Waits at most `wait` for ready descriptors or a wake; returns how many
    // entries of `out` were filled (0 on a time-out or a bare wake).
    Result<std::size_t> wait(std::span<PollReady> out, std::chrono::milliseconds wait);

    // Ends the current or the next wait early. Never fails: a wake pending
    // already is enough.
    void wake() const;

private:
    SocketHandle epoll_;
    SocketHandle wake_;
};

}  // namespace vove::platform
