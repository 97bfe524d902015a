#include "platform/net.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "util/text.h"

namespace vove::platform {

namespace {

// A sockaddr of either family, as the socket calls take it.
struct RawAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

RawAddress to_raw(const SocketAddress& address) {
    RawAddress raw;
    if (address.ip.is_v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.port);
        std::memcpy(&in6.sin6_addr, address.ip.bytes.data(), 16);
        std::memcpy(&raw.storage, &in6, sizeof in6);
        raw.length = sizeof in6;
    } else {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(address.port);
        std::memcpy(&in.sin_addr, address.ip.bytes.data(), 4);
        std::memcpy(&raw.storage, &in, sizeof in);
        raw.length = sizeof in;
    }
    return raw;
}

std::optional<SocketAddress> from_raw(const sockaddr_storage& storage, socklen_t length) {
    SocketAddress out;
    if (storage.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, &storage, sizeof in);
        std::memcpy(out.ip.bytes.data(), &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return out;
    }
    if (storage.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &storage, sizeof in6);
        out.ip.is_v6 = true;
        std::memcpy(out.ip.bytes.data(), &in6.sin6_addr, 16);
        out.port = ntohs(in6.sin6_port);
        return out;
    }
    return std::nullopt;
}

Error last_error() { return socket_error(errno); }

// A blocking socket only reports EAGAIN when its own timeout expired; a
// non-blocking one reports it when nothing is ready.
Error would_block_or_timed_out(int fd, int errnum) {
    const int flags = ::fcntl(fd, F_GETFL);
    Error error = socket_error(errnum);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        return Error::io(IoKind::timed_out, error.message());
    return error;
}

Error transfer_error(int fd, int errnum) {
    if (errnum == EAGAIN || errnum == EWOULDBLOCK) return would_block_or_timed_out(fd, errnum);
    return socket_error(errnum);
}

Result<SocketHandle> open_socket(bool v6, int type) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(last_error());
    return SocketHandle(fd);
}

Status set_option(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return fail(last_error());
    return {};
}

Status set_timeout_option(int fd, int name, Timeout timeout) {
    timeval tv{};
    if (timeout) {
        if (timeout->count() <= 0) return fail(Error::io(IoKind::other, "cannot set a 0 duration timeout"));
        tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
    }
    if (::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) != 0) return fail(last_error());
    return {};
}

Status set_fd_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail(last_error());
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return fail(last_error());
    return {};
}

Result<SocketAddress> socket_name(int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (rc != 0) return fail(last_error());
    auto address = from_raw(storage, length);
    if (!address) return fail(socket_error(EAFNOSUPPORT));
    return *address;
}

// Waits for `events` on fd until the deadline; EINTR waits on for the rest.
// Returns the revents, 0 when the time ran out.
Result<short> wait_for(int fd, short events, std::chrono::nanoseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock::now());
        if (left.count() < 0) left = std::chrono::nanoseconds(0);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        pollfd pfd{fd, events, 0};
        const int rc = ::ppoll(&pfd, 1, &ts, nullptr);
        if (rc > 0) return pfd.revents;
        if (rc == 0) return static_cast<short>(0);
        if (errno != EINTR) return fail(last_error());
    }
}

}  // namespace

Error socket_error(int errnum) {
    IoKind kind = IoKind::other;
    switch (errnum) {
        case EAGAIN: kind = IoKind::would_block; break;
        case ETIMEDOUT: kind = IoKind::timed_out; break;
        case ECONNRESET: kind = IoKind::connection_reset; break;
        case EPIPE:
        case ECONNABORTED: kind = IoKind::connection_aborted; break;
        default: break;
    }
    return Error::io(kind, os_error_text(errnum));
}

std::string format_socket_address(const SocketAddress& address) {
    if (address.ip.is_v6) return cat("[", format_ip(address.ip), "]:", address.port);
    return cat(format_ip(address.ip), ":", address.port);
}

std::optional<SocketAddress> parse_socket_address_literal(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        const auto ip = parse_ip_literal(text.substr(1, close - 1));
        const auto port = parse_unsigned<std::uint16_t>(text.substr(close + 2));
        if (!ip || !ip->is_v6 || !port) return std::nullopt;
        return SocketAddress{*ip, *port};
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto ip = parse_ip_literal(text.substr(0, colon));
    const auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1));
    if (!ip || ip->is_v6 || !port) return std::nullopt;
    return SocketAddress{*ip, *port};
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
    // inet_pton needs a terminated string; a literal is never long.
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string z(text);
    IpAddress ip;
    if (::inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) return ip;
    ip.is_v6 = true;
    if (::inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) return ip;
    return std::nullopt;
}

std::string format_ip(const IpAddress& ip) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ip.is_v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
    return std::string(buf);
}

Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port) {
    if (host.find('\0') != std::string_view::npos) return fail("host name contains a NUL byte");
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return fail(cat("failed to lookup address information: ", ::gai_strerror(rc)));
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        SocketAddress sa;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, ai->ai_addr, sizeof in);
            std::memcpy(sa.ip.bytes.data(), &in.sin_addr, 4);
            sa.port = ntohs(in.sin_port);
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, ai->ai_addr, sizeof in6);
            sa.ip.is_v6 = true;
            std::memcpy(sa.ip.bytes.data(), &in6.sin6_addr, 16);
            sa.port = ntohs(in6.sin6_port);
        } else {
            continue;
        }
        out.push_back(sa);
    }
    ::freeaddrinfo(list);
    return out;
}

Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text) {
    if (const auto literal = parse_socket_address_literal(text)) return std::vector<SocketAddress>{*literal};
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    const auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1));
    if (!port) return fail("invalid port value");
    return resolve_host(text.substr(0, colon), *port);
}

// ---- handles ----

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

SocketHandle::~SocketHandle() { close(); }

void SocketHandle::close() {
    // Never retry close on EINTR: the descriptor is gone either way on Linux,
    // and a retry could close a descriptor another thread just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- TCP stream ----

Result<TcpStream> TcpStream::connect(const SocketAddress& address, std::chrono::nanoseconds timeout) {
    return connect_from(std::nullopt, address, timeout);
}

Result<TcpStream> TcpStream::connect_from(const std::optional<SocketAddress>& local, const SocketAddress& address,
                                          std::chrono::nanoseconds timeout) {
    if (timeout.count() <= 0) return fail(Error::io(IoKind::other, "cannot set a 0 duration timeout"));
    if (timeout < std::chrono::microseconds(1)) timeout = std::chrono::microseconds(1);
    auto handle = VOVE_TRY(open_socket(address.ip.is_v6, SOCK_STREAM));
    const int fd = handle.fd();
    if (local) {
        const RawAddress from = to_raw(*local);
        if (::bind(fd, from.get(), from.length) != 0) return fail(last_error());
    }
    const RawAddress raw = to_raw(address);
    VOVE_CHECK(set_fd_nonblocking(fd, true));
    const int rc = ::connect(fd, raw.get(), raw.length);
    const int connect_errno = errno;
    VOVE_CHECK(set_fd_nonblocking(fd, false));
    if (rc == 0) return TcpStream(std::move(handle));
    if (connect_errno != EINPROGRESS && connect_errno != EINTR) return fail(socket_error(connect_errno));
    const short revents = VOVE_TRY(wait_for(fd, POLLOUT, timeout));
    if (revents == 0) return fail(Error::io(IoKind::timed_out, "connection timed out"));
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return fail(last_error());
    if (pending != 0) return fail(socket_error(pending));
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return fail(socket_error(ECONNREFUSED));
    return TcpStream(std::move(handle));
}

Result<std::size_t> TcpStream::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd(), buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = errno;
        if (e == EINTR) continue;
        return fail(transfer_error(fd(), e));
    }
}

Result<std::pair<TcpStream, TcpStream>> local_stream_pair() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(last_error());
    return std::pair{TcpStream(SocketHandle(fds[0])), TcpStream(SocketHandle(fds[1]))};
}

bool TcpStream::has_unread_bytes() const {
    char byte = 0;
    ssize_t n = -1;
    do {
        n = ::recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

Result<bool> TcpStream::wait_readable(std::chrono::microseconds wait) const {
    if (wait.count() < 0) wait = std::chrono::microseconds(0);
    return VOVE_TRY(wait_for(fd(), POLLIN, wait)) != 0;
}

Result<std::size_t> TcpStream::read_within(void* buffer, std::size_t size, std::chrono::milliseconds cap) {
    // Bytes already waiting cost one call: a long line arrives in hundreds
    // of reads, and only a socket with nothing to read needs the wait.
    if (auto ready = read_now(buffer, size); ready || !ready.error().is_io(IoKind::would_block)) return ready;
    if (cap.count() < 0) cap = std::chrono::milliseconds(0);
    timeval own{};
    socklen_t length = sizeof own;
    if (::getsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &own, &length) != 0) return fail(last_error());
    const auto own_ms = std::chrono::seconds(own.tv_sec) + std::chrono::microseconds(own.tv_usec);
    // A zero socket timeout means "wait forever"; only a set one can shorten the wait.
    const auto wait = own_ms.count() > 0 ? std::min<std::chrono::nanoseconds>(cap, own_ms)
                                         : std::chrono::nanoseconds(cap);
    const short ready = VOVE_TRY(wait_for(fd(), POLLIN, wait));
    if (ready == 0) return fail(Error::io(IoKind::timed_out, os_error_text(EAGAIN)));
    return read(buffer, size);
}

Result<std::size_t> TcpStream::write(const void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd(), buffer, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = errno;
        if (e == EINTR) continue;
        return fail(transfer_error(fd(), e));
    }
}

Result<std::size_t> TcpStream::read_now(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd(), buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = errno;
        if (e != EINTR) return fail(socket_error(e));
    }
}

Result<std::size_t> TcpStream::write_now(const void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd(), buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = errno;
        if (e != EINTR) return fail(socket_error(e));
    }
}

Status TcpStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = VOVE_TRY(write(bytes.data(), bytes.size()));
        if (n == 0) return fail(Error::io(IoKind::write_zero, "failed to write whole buffer"));
        bytes.remove_prefix(n);
    }
    return {};
}

Status TcpStream::set_read_timeout(Timeout timeout) { return set_timeout_option(fd(), SO_RCVTIMEO, timeout); }
Status TcpStream::set_write_timeout(Timeout timeout) { return set_timeout_option(fd(), SO_SNDTIMEO, timeout); }
Status TcpStream::set_nonblocking(bool on) { return set_fd_nonblocking(fd(), on); }

Status TcpStream::shutdown(ShutdownHow how) {
    const int mode = how == ShutdownHow::read ? SHUT_RD : how == ShutdownHow::write ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(fd(), mode) != 0) return fail(last_error());
    return {};
}

Result<TcpStream> TcpStream::try_clone() const {
    const int copy = ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(last_error());
    return TcpStream(SocketHandle(copy));
}

Result<SocketAddress> TcpStream::peer_address() const { return socket_name(fd(), true); }
Result<SocketAddress> TcpStream::local_address() const { return socket_name(fd(), false); }

// ---- TCP listener ----

Result<TcpListener> TcpListener::bind(const SocketAddress& address, int backlog) {
    TcpListener listener;
    listener.handle_ = VOVE_TRY(open_socket(address.ip.is_v6, SOCK_STREAM));
    const int fd = listener.fd();
    VOVE_CHECK(set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1));
    if (address.ip.is_v6) VOVE_CHECK(set_option(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1));
    const RawAddress raw = to_raw(address);
    if (::bind(fd, raw.get(), raw.length) != 0) return fail(last_error());
    if (::listen(fd, backlog) != 0) return fail(last_error());
    return listener;
}

Result<Accepted> TcpListener::accept() {
    for (;;) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        // accept4 without SOCK_NONBLOCK: the new stream blocks whatever the
        // listener's mode.
        const int fd = ::accept4(handle_.fd(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            TcpStream stream{SocketHandle(fd)};
            auto remote = from_raw(storage, length);
            if (!remote) return fail(socket_error(EAFNOSUPPORT));
            return Accepted{std::move(stream), *remote};
        }
        const int e = errno;
        if (e == EINTR) continue;
        return fail(socket_error(e));
    }
}

Result<Accepted> TcpListener::accept_within(std::chrono::milliseconds wait) {
    const short revents = VOVE_TRY(wait_for(handle_.fd(), POLLIN, wait));
    if (revents == 0) return fail(Error::io(IoKind::timed_out, "accept timed out"));
    return accept();
}

Status TcpListener::set_nonblocking(bool on) { return set_fd_nonblocking(handle_.fd(), on); }
Result<SocketAddress> TcpListener::local_address() const { return socket_name(handle_.fd(), false); }

// ---- UDP ----

Result<UdpSocket> UdpSocket::bind(const SocketAddress& address, PortSharing sharing) {
    UdpSocket socket;
    socket.handle_ = VOVE_TRY(open_socket(address.ip.is_v6, SOCK_DGRAM));
    if (sharing == PortSharing::shared) VOVE_CHECK(set_option(socket.fd(), SOL_SOCKET, SO_REUSEADDR, 1));
    const RawAddress raw = to_raw(address);
    if (::bind(socket.fd(), raw.get(), raw.length) != 0) return fail(last_error());
    return socket;
}

Status UdpSocket::connect(const SocketAddress& address) {
    const RawAddress raw = to_raw(address);
    for (;;) {
        if (::connect(fd(), raw.get(), raw.length) == 0) return {};
        if (errno != EINTR) return fail(last_error());
    }
}

Status UdpSocket::set_broadcast(bool on) { return set_option(fd(), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
Status UdpSocket::set_read_timeout(Timeout timeout) { return set_timeout_option(fd(), SO_RCVTIMEO, timeout); }

Result<std::size_t> UdpSocket::send_to(std::string_view bytes, const SocketAddress& to) {
    const RawAddress raw = to_raw(to);
    for (;;) {
        const ssize_t n = ::sendto(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL, raw.get(), raw.length);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = errno;
        if (e != EINTR) return fail(transfer_error(fd(), e));
    }
}

Result<std::pair<std::size_t, SocketAddress>> UdpSocket::recv_from(void* buffer, std::size_t size) {
    for (;;) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        const ssize_t n = ::recvfrom(fd(), buffer, size, 0, reinterpret_cast<sockaddr*>(&storage), &length);
        if (n >= 0) {
            auto from = from_raw(storage, length);
            if (!from) return fail(socket_error(EAFNOSUPPORT));
            return std::pair{static_cast<std::size_t>(n), *from};
        }
        const int e = errno;
        if (e != EINTR) return fail(transfer_error(fd(), e));
    }
}

Result<SocketAddress> UdpSocket::local_address() const { return socket_name(fd(), false); }

}  // namespace vove::platform
