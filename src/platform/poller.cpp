#include "platform/poller.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vove::platform {

namespace {

// The wake descriptor's token; callers' tokens never reach it.
constexpr std::uint64_t kWakeToken = ~std::uint64_t{0};

// The peer's half-close is watched only with reading: a loop waiting for
// room to send would otherwise be told of it again and again. An exclusive
// watch takes no half-close (the kernel refuses it there).
std::uint32_t to_epoll(std::uint32_t interest) {
    if (interest & poll_exclusive) return EPOLLIN | EPOLLEXCLUSIVE;
    std::uint32_t events = 0;
    if (interest & poll_readable) events |= EPOLLIN | EPOLLRDHUP;
    if (interest & poll_writable) events |= EPOLLOUT;
    return events;
}

std::uint32_t from_epoll(std::uint32_t events) {
    std::uint32_t out = 0;
    if (events & EPOLLIN) out |= poll_readable;
    if (events & EPOLLOUT) out |= poll_writable;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) out |= poll_hangup;
    return out;
}

Status control(int epoll, int op, int fd, std::uint32_t events, std::uint64_t token) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (::epoll_ctl(epoll, op, fd, &event) != 0) return fail(socket_error(errno));
    return {};
}

}  // namespace

Result<Poller> Poller::create() {
    Poller poller;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return fail(socket_error(errno));
    poller.epoll_ = SocketHandle(epoll);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return fail(socket_error(errno));
    poller.wake_ = SocketHandle(wake);
    VOVE_CHECK(control(epoll, EPOLL_CTL_ADD, wake, EPOLLIN, kWakeToken));
    return poller;
}

Status Poller::add(int fd, std::uint32_t interest, std::uint64_t token) {
    return control(epoll_.fd(), EPOLL_CTL_ADD, fd, to_epoll(interest), token);
}

Status Poller::modify(int fd, std::uint32_t interest, std::uint64_t token) {
    return control(epoll_.fd(), EPOLL_CTL_MOD, fd, to_epoll(interest), token);
}

Status Poller::remove(int fd) { return control(epoll_.fd(), EPOLL_CTL_DEL, fd, 0, 0); }

Result<std::size_t> Poller::wait(std::span<PollReady> out, std::chrono::milliseconds wait) {
    constexpr int kBatch = 64;
    epoll_event events[kBatch];
    const int capacity = static_cast<int>(std::min<std::size_t>(out.size(), kBatch));
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1 << 30));
    int n = 0;
    do {
        n = ::epoll_wait(epoll_.fd(), events, capacity, timeout);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(socket_error(errno));
    std::size_t filled = 0;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeToken) {
            std::uint64_t count = 0;
            // Reading resets the counter; nothing to read means another
            // wait already took the wake.
            (void)!::read(wake_.fd(), &count, sizeof count);
            continue;
        }
        out[filled++] = PollReady{events[i].data.u64, from_epoll(events[i].events)};
    }
    return filled;
}

void Poller::wake() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then a wake is pending anyway.
    (void)!::write(wake_.fd(), &one, sizeof one);
}

}  // namespace vove::platform
