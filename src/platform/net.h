#pragma once
// Network addresses, host-name resolution and TCP/UDP sockets. Only this
// layer talks to the socket API; the rest of the program sees plain values
// and owning socket objects.
//
// Socket failures are I/O errors (Error::kind()) whose text is the system's
// description and " (os error <errno>)". EINTR is retried everywhere. Sends
// never raise SIGPIPE (MSG_NOSIGNAL); a vanished peer is an aborted error.
// Every socket is close-on-exec, so child processes inherit none.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vove::platform {

// An IPv4 or IPv6 address with its family. IPv4 uses the first four bytes.
struct IpAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
};

// "1.2.3.4:80" or "[2001:db8::1]:80".
std::string format_socket_address(const SocketAddress& address);

// A literal socket address: dotted IPv4 and port, or bracketed IPv6 and port
// (decimal, at most 65535). Host names never parse.
std::optional<SocketAddress> parse_socket_address_literal(std::string_view text);

// Parses an IP literal: dotted-quad IPv4 or standard IPv6 text (no brackets,
// no zone). None for anything else, including host names.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// The standard text form: "10.0.0.1", "2001:db8::5".
std::string format_ip(const IpAddress& ip);

// Resolves a host name or IP literal (no brackets) through the system
// resolver, both families, with the given port. The resolver's failure text
// is the error; an answer without addresses is an empty list.
Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port);

// Resolves "host:port" text: a literal socket address ("1.2.3.4:80",
// "[::1]:80") is taken as it is; otherwise the text is split at its last
// colon and the host resolved. Messages: "invalid socket address" (no
// colon), "invalid port value", and the resolver's.
Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text);

// The I/O error for an errno value: its kind and "<strerror> (os error N)".
// EAGAIN counts as would block; sockets that know a timeout expired report
// timed out instead.
Error socket_error(int errnum);

// Socket timeouts: none means wait forever. A zero duration is refused with
// "cannot set a 0 duration timeout", as a zero would mean "forever" to the
// kernel and silently turn a bound into none.
using Timeout = std::optional<std::chrono::milliseconds>;

enum class ShutdownHow { read, write, both };

// An owned socket descriptor: closed on destruction, movable, not copyable.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle();

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// A connected TCP stream.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(SocketHandle handle) : handle_(std::move(handle)) {}

    // Connects with a bound wait (non-blocking connect, ppoll, SO_ERROR) and
    // returns the stream in blocking mode without timeouts. A zero timeout is
    // refused ("cannot set a 0 duration timeout"); below one microsecond waits
    // one microsecond; no answer in time is the timed-out error
    // "connection timed out".
    static Result<TcpStream> connect(const SocketAddress& address, std::chrono::nanoseconds timeout);
    // The same from the local address `local` (any when none), as a host
    // with several addresses picks the one it speaks from.
    static Result<TcpStream> connect_from(const std::optional<SocketAddress>& local, const SocketAddress& address,
                                          std::chrono::nanoseconds timeout);

    // One receive of at most `size` bytes; 0 means the peer closed. A receive
    // timeout that expires is the timed-out error.
    Result<std::size_t> read(void* buffer, std::size_t size);
    // The same receive waiting at most `cap` or the receive timeout,
    // whichever is shorter: a caller with a deadline of its own is never
    // held past it by a longer socket timeout. Nothing in time is the
    // timed-out error.
    Result<std::size_t> read_within(void* buffer, std::size_t size, std::chrono::milliseconds cap);
    // Whether received bytes wait unread, without waiting or taking any.
    bool has_unread_bytes() const;
    // Waits at most `wait` until a receive would not wait (bytes came, the
    // peer closed or the socket failed); false when the time ran out.
    Result<bool> wait_readable(std::chrono::microseconds wait) const;
    // One send call; returns the bytes taken (possibly fewer than `size`).
    Result<std::size_t> write(const void* buffer, std::size_t size);
    // The same receive and send, never waiting whatever the socket's mode
    // or timeouts, for a loop that waits on readiness instead: nothing ready
    // (no byte to read, no room to send) is the would-block error.
    Result<std::size_t> read_now(void* buffer, std::size_t size);
    Result<std::size_t> write_now(const void* buffer, std::size_t size);
    // Sends every byte; a send call taking 0 bytes is the write-zero error
    // "failed to write whole buffer". Bytes already sent stay sent.
    Status write_all(std::string_view bytes);

    Status set_read_timeout(Timeout timeout);
    Status set_write_timeout(Timeout timeout);
    Status set_nonblocking(bool on);
    Status shutdown(ShutdownHow how);
    // A second handle of the same connection (dup): a reader and a writer
    // can each own one. Timeouts and modes are shared by both.
    Result<TcpStream> try_clone() const;

    Result<SocketAddress> peer_address() const;
    Result<SocketAddress> local_address() const;

    int fd() const { return handle_.fd(); }
    bool valid() const { return handle_.valid(); }
    void close() { handle_.close(); }

private:
    SocketHandle handle_;
};

// Two connected ends of one stream inside this process (a local socket
// pair, close-on-exec), blocking and without timeouts: what one end writes
// the other reads, and closing one is the other's end of stream. Lets a
// process run a peer session against bytes of its own making without a
// port or the network. The ends have no socket addresses.
Result<std::pair<TcpStream, TcpStream>> local_stream_pair();

struct Accepted {
    TcpStream stream;
    SocketAddress remote;
};

// A listening TCP socket: SO_REUSEADDR, IPV6_V6ONLY on IPv6 (an IPv6
// listener takes IPv6 only), backlog 128 unless told otherwise.
class TcpListener {
public:
    TcpListener() = default;

    static Result<TcpListener> bind(const SocketAddress& address, int backlog = 128);

    // Takes the next pending connection. In non-blocking mode an empty queue
    // is the would-block error. The accepted stream is always blocking.
    Result<Accepted> accept();
    // Waits at most `wait` for a connection; none in time is the timed-out
    // error. Lets a serving loop look at its stop flag between waits.
    Result<Accepted> accept_within(std::chrono::milliseconds wait);

    Status set_nonblocking(bool on);
    Result<SocketAddress> local_address() const;

    int fd() const { return handle_.fd(); }
    bool valid() const { return handle_.valid(); }
    void close() { handle_.close(); }

private:
    SocketHandle handle_;
};

// Whether other sockets may bind a UDP port this socket holds: `shared` sets
// SO_REUSEADDR, so several processes on one host can listen on one port
// (each gets every broadcast), while a socket bound without it still keeps
// them all out.
enum class PortSharing { exclusive, shared };

// A UDP socket.
class UdpSocket {
public:
    UdpSocket() = default;

    static Result<UdpSocket> bind(const SocketAddress& address, PortSharing sharing = PortSharing::exclusive);

    // Fixes the default peer; sends nothing. After it the local address shows
    // the interface the system would route through.
    Status connect(const SocketAddress& address);
    Status set_broadcast(bool on);
    Status set_read_timeout(Timeout timeout);
    Result<std::size_t> send_to(std::string_view bytes, const SocketAddress& to);
    // One datagram and its sender. A datagram longer than `size` is cut to
    // `size` bytes (the rest is lost), never an error. A receive timeout that
    // expires is the timed-out error.
    Result<std::pair<std::size_t, SocketAddress>> recv_from(void* buffer, std::size_t size);
    Result<SocketAddress> local_address() const;

    int fd() const { return handle_.fd(); }

private:
    SocketHandle handle_;
};

}  // namespace vove::platform
