// The explorer's socket server (`serve_explorer`) on loopback, driven by
// clients that split, trickle, stall, break or crowd their requests, and
// judged by what each client saw against a connection's life: one request,
// one response, then the server's close.
//
// The input is a script of lines, run in order by one thread against a
// server started for it with short limits (kLimits below):
//
//   @m<n>    (anywhere) at most n connections (1-9; 4 without)
//   @B       (anywhere) GET answers of 96 KiB, more than the socket
//            buffers hold, so a client that does not read stalls the send
//   @o       opens a connection, which the next lines act on
//   @P       opens one with a small receive buffer that does not read
//   @u<i>    acts on connection i again (0-9, in order of opening)
//   @w<n>    waits n ms (at most 1000)
//   @q       waits until the server accepted every connection, then 50 ms
//   @-<text> sends the text without a line feed
//   @h<text> sends "<text> HTTP/1.1", a Host line and the blank line at once
//   @f<k>    sends 2^k bytes of filler (k at most 17) without a line feed
//   @d       sends a byte every 25 ms until the server resets it
//   @s       shuts its writing side
//   @c       closes it
//   @x       resets it (a close with a zero linger)
//   @p, @r   stops, starts reading (every client reads again at the end)
//   other    sent with its line feed (on a new connection if none is open)
//
// The server serves no chain: every GET is answered 400 with the source's
// error, OPTIONS 204 and any other method 405, so the harness knows each
// answer from the request line alone. It watches the listener's accept
// queue (TCP_INFO), which tells it by when the server had accepted each
// connection.
//
// Judged, for each connection, by the harness's own reading of the limits:
//   - what a client read is nothing or one whole response (status line,
//     Content-Length, that many bytes of the body the request line calls
//     for) and nothing after it; a response cut short only where the client
//     stopped reading, closed, or sent past its request and was reset;
//   - a request line that ended within first_line_deadline of the connect
//     is answered, where no connection could have been closed for room;
//   - a line that ended later than first_line_deadline after the accept
//     (or none) gets no answer, and the connection is closed by then;
//   - after a response and the server's shutdown, a client that goes on
//     sending is reset once drain_wait has passed, or once it sent more than
//     drain_bytes could hold;
//   - a client that did not read is not sent the whole of a response that
//     did not fit the buffers when it reads again after send_timeout;
//   - a connection closed unanswered before its deadline is closed for
//     room, only when more connections came than the cap, and never while
//     an older one that had sent nothing, or one past the eviction grace
//     that had sent nothing while it had sent part of its line, was open.
//
// Timing is judged with margins (kMargin) that a loaded machine's delays
// fit in; the harness notes how late its own waits woke, and a run in which
// it was late by a third of the margin is not judged on timing. A timing
// failure is run once more and reported only when that run, on time, fails
// too.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/config.h"
#include "driver.h"
#include "explorer/api.h"
#include "explorer/server.h"
#include "line_script.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace vove::fuzz {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kNever = UINT64_MAX;

// The server's limits, small so an input runs in about a second.
constexpr std::uint64_t kFirstLine = 500;
constexpr std::uint64_t kLineIdle = 250;
constexpr std::uint64_t kSendTimeout = 400;
constexpr std::uint64_t kDrainWait = 400;
constexpr std::size_t kDrainBytes = 16 * 1024;
constexpr std::uint64_t kGrace = 30;
// What the server reads of a request at most before it answers.
constexpr std::size_t kRequestLimit = 8192;

// Thread scheduling on a loaded machine, on either side; a run in which the
// harness itself woke later than a third of it is not judged on timing.
constexpr std::uint64_t kMargin = 150;
constexpr std::uint64_t kLateLimit = kMargin / 3;
// How much later than it happened a run on time sees a close: its lateness
// and one poll interval.
constexpr std::uint64_t kSeen = kLateLimit + 5;

constexpr std::size_t kMaxClients = 12;
constexpr std::uint64_t kScriptBudget = 1500;  // ms of waits an input may ask for
constexpr std::uint64_t kTail = kFirstLine + kSendTimeout + kDrainWait + 3 * kMargin;
constexpr std::uint64_t kDripEvery = 25;
// A client's connect is in the accept queue a moment after connect returns.
constexpr std::uint64_t kQueueSettle = 20;

const std::string kSmallError = "no chain here";

std::uint64_t now_ms() { return platform::monotonic_ms(); }

// The threads of the process now; 0 where they cannot be counted.
std::size_t thread_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

struct Step {
    enum Kind { open, open_paused, use, wait, quiesce, text, filler, drip, shut, close, reset, pause, resume } kind;
    std::string bytes;
    std::uint64_t n = 0;
};

struct Script {
    std::size_t cap = 4;
    bool big = false;
    std::vector<Step> steps;
};

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

std::uint64_t number(std::string_view s) {
    std::uint64_t n = 0;
    for (const char c : s.substr(0, 6)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

Script parse_script(std::string_view input) {
    Script script;
    for (const std::string& line : lines_of(input)) {
        const std::string_view b = bare(line);
        const std::string_view arg = b.size() > 2 ? b.substr(2) : std::string_view();
        if (b.starts_with("@m") && b.size() == 3 && b[2] >= '1' && b[2] <= '9') script.cap = static_cast<std::size_t>(b[2] - '0');
        else if (b == "@B") script.big = true;
        else if (b == "@o") script.steps.push_back({Step::open, ""});
        else if (b == "@P") script.steps.push_back({Step::open_paused, ""});
        else if (b.starts_with("@u") && b.size() == 3 && b[2] >= '0' && b[2] <= '9')
            script.steps.push_back({Step::use, "", static_cast<std::uint64_t>(b[2] - '0')});
        else if (b.starts_with("@w") && all_digits(arg)) script.steps.push_back({Step::wait, "", std::min<std::uint64_t>(number(arg), 1000)});
        else if (b == "@q") script.steps.push_back({Step::quiesce, ""});
        else if (b.starts_with("@-")) script.steps.push_back({Step::text, std::string(arg)});
        else if (b.starts_with("@h")) script.steps.push_back({Step::text, std::string(arg) + " HTTP/1.1\r\nHost: x\r\n\r\n"});
        else if (b.starts_with("@f") && all_digits(arg)) script.steps.push_back({Step::filler, "", std::min<std::uint64_t>(number(arg), 17)});
        else if (b == "@d") script.steps.push_back({Step::drip, ""});
        else if (b == "@s") script.steps.push_back({Step::shut, ""});
        else if (b == "@c") script.steps.push_back({Step::close, ""});
        else if (b == "@x") script.steps.push_back({Step::reset, ""});
        else if (b == "@p") script.steps.push_back({Step::pause, ""});
        else if (b == "@r") script.steps.push_back({Step::resume, ""});
        else script.steps.push_back({Step::text, std::string(b) + "\n"});
        if (script.steps.size() > 400) break;
    }
    return script;
}

// The GET answers' error text for @B: more than the server's send buffer
// (kServerSendBuffer, which its connections take from the listener) and a
// client's small receive buffer hold together, many times over.
constexpr int kServerSendBuffer = 8 * 1024;
constexpr int kSmallReceiveBuffer = 4 * 1024;
const std::string kBigError(96 * 1024, 'e');

// One client's connection, as it saw it.
struct Client {
    struct Piece {
        std::uint64_t start, end;
        std::string bytes;
    };
    int fd = -1;
    bool opened = false;
    std::uint64_t connect_start = 0, connect_end = 0;
    std::uint64_t accepted_by = kNever;  // the accept queue was seen empty after the connect
    std::vector<Piece> pieces;
    std::uint64_t shut_at = kNever, closed_at = kNever;
    bool paused = false, ever_paused = false, paused_from_start = false;
    std::uint64_t resumed_at = kNever;
    std::uint64_t unread_from = kNever;  // bytes first waited unread while paused
    bool dripping = false;
    std::uint64_t next_drip = 0;
    std::string got;
    std::uint64_t first_byte_at = kNever, eof_at = kNever, rst_at = kNever;
    bool hung_up = false;  // both directions shut: nothing more to see

    bool live() const { return fd >= 0 && rst_at == kNever && !hung_up; }
    std::size_t bytes_sent() const {
        std::size_t n = 0;
        for (const Piece& p : pieces) n += p.bytes.size();
        return n;
    }
    std::uint64_t first_sent_start() const { return pieces.empty() ? kNever : pieces.front().start; }
    std::uint64_t first_sent_end() const { return pieces.empty() ? kNever : pieces.front().end; }
    std::uint64_t closed_by_server_seen() const { return std::min(eof_at, rst_at); }
};

// One run of a script against a server of its own.
class Run {
public:
    Run(const Script& script, const Config& config, const std::string& error_text)
        : script_(script), error_text_(error_text), config_(config) {}

    void play() {
        start_server();
        budget_end_ = now_ms() + kScriptBudget;
        for (const Step& step : script_.steps) {
            if (now_ms() >= budget_end_) break;
            do_step(step);
        }
        for (Client& c : clients_)
            if (c.paused) {
                c.paused = false;
                c.resumed_at = now_ms();
            }
        const std::uint64_t tail_end = now_ms() + kTail;
        while (now_ms() < tail_end && !all_done()) pump(std::min(tail_end, now_ms() + 10));
        ended_at_ = now_ms();
        for (Client& c : clients_) {
            if (c.fd < 0) continue;
            // Reset: the server sees the end at once and keeps nothing.
            const linger zero{1, 0};
            (void)::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
            ::close(c.fd);
            c.fd = -1;
        }
        stop_server();
    }

    const std::vector<Client>& clients() const { return clients_; }
    std::uint64_t lateness() const { return lateness_; }
    std::uint64_t ended_at() const { return ended_at_; }

private:
    void start_server() {
        auto address = platform::parse_socket_address_literal("127.0.0.1:0");
        auto bound = platform::TcpListener::bind(*address);
        if (!bound) {
            std::fprintf(stderr, "fuzz: cannot listen on loopback: %s\n", bound.error().display_chain().c_str());
            std::exit(2);
        }
        listener_ = std::move(*bound);
        // Accepted connections keep the listener's send buffer: a response
        // of a few hundred KiB fills it, as a slow link would.
        (void)::setsockopt(listener_.fd(), SOL_SOCKET, SO_SNDBUF, &kServerSendBuffer, sizeof kServerSendBuffer);
        port_ = listener_.local_address()->port;
        ExplorerServerOptions o;
        o.first_line_deadline = milliseconds(kFirstLine);
        o.line_idle = milliseconds(kLineIdle);
        o.send_timeout = milliseconds(kSendTimeout);
        o.drain_wait = milliseconds(kDrainWait);
        o.drain_bytes = kDrainBytes;
        o.max_connections = script_.cap;
        o.eviction_grace = milliseconds(kGrace);
        o.worker_idle = milliseconds(2000);
        ExplorerSources sources;
        const std::string* text = &error_text_;
        sources.chain = [text]() -> Result<std::shared_ptr<const ExplorerChain>> { return std::unexpected(Error(*text)); };
        sources.peers = [] { return std::optional<PeerCounts>(); };
        threads_before_ = thread_count();
        server_ = std::thread([this, o, sources] {
            const Status served = serve_explorer(config_, listener_, o, stop_, sources);
            if (!served) {
                std::fprintf(stderr, "fuzz: the server did not start: %s\n", served.error().display_chain().c_str());
                std::exit(2);
            }
        });
    }

    void stop_server() {
        stop_ = true;
        // A newcomer wakes whoever watches the listener, and a worker that
        // takes it hands it to the loop, which then sees the stop.
        const int fd = connect_to_server(false);
        server_.join();
        if (fd >= 0) ::close(fd);
        // Its workers have ended but may still be on their way out: the leak
        // check after an input would miss their thread-local buffers.
        const std::uint64_t until = now_ms() + 2000;
        while (thread_count() > threads_before_ && now_ms() < until) std::this_thread::sleep_for(milliseconds(1));
    }

    int connect_to_server(bool small_buffer) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (small_buffer) (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBuffer, sizeof kSmallReceiveBuffer);
        // Each piece leaves when it is sent, not behind a delayed ack.
        const int on = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    Client* current() { return current_ < clients_.size() ? &clients_[current_] : nullptr; }

    void open(bool paused) {
        if (clients_.size() >= kMaxClients) return;
        Client c;
        c.opened = true;
        c.connect_start = now_ms();
        c.fd = connect_to_server(paused);
        c.connect_end = now_ms();
        if (c.fd >= 0) (void)::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        c.paused = c.ever_paused = c.paused_from_start = paused;
        clients_.push_back(std::move(c));
        current_ = clients_.size() - 1;
    }

    void send_on(Client& c, const std::string& bytes) {
        if (c.fd < 0 || c.rst_at != kNever || c.shut_at != kNever || bytes.empty()) return;
        const std::uint64_t start = now_ms();
        const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        const std::uint64_t end = now_ms();
        if (n > 0) c.pieces.push_back({start, end, bytes.substr(0, static_cast<std::size_t>(n))});
        else if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) c.rst_at = std::min(c.rst_at, start);
    }

    void do_step(const Step& step) {
        if ((step.kind == Step::text || step.kind == Step::filler) && (current() == nullptr || current()->fd < 0))
            open(false);
        Client* c = current();
        switch (step.kind) {
            case Step::open: return open(false);
            case Step::open_paused: return open(true);
            case Step::use:
                if (step.n < clients_.size()) current_ = step.n;
                return;
            case Step::wait: return pump(std::min(budget_end_, now_ms() + step.n));
            case Step::quiesce: {
                const std::uint64_t until = std::min(budget_end_, now_ms() + 1000);
                for (;;) {
                    pump(now_ms() + 5);
                    const bool accepted = std::all_of(clients_.begin(), clients_.end(), [](const Client& k) {
                        return k.fd < 0 || k.accepted_by != kNever;
                    });
                    if (accepted || now_ms() >= until) break;
                }
                return pump(std::min(budget_end_, now_ms() + 50));
            }
            case Step::text: return c ? send_on(*c, step.bytes) : void();
            case Step::filler: return c ? send_on(*c, std::string(std::size_t{1} << step.n, 'x')) : void();
            case Step::drip:
                if (c && c->fd >= 0) c->dripping = true, c->next_drip = now_ms();
                return;
            case Step::shut:
                if (c && c->fd >= 0 && c->shut_at == kNever) {
                    c->shut_at = now_ms();
                    (void)::shutdown(c->fd, SHUT_WR);
                }
                return;
            case Step::close:
            case Step::reset:
                if (c && c->fd >= 0) {
                    if (step.kind == Step::reset) {
                        const linger zero{1, 0};
                        (void)::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
                    }
                    c->closed_at = now_ms();
                    ::close(c->fd);
                    c->fd = -1;
                }
                return;
            case Step::pause:
                if (c && !c->paused) c->paused = c->ever_paused = true;
                return;
            case Step::resume:
                if (c && c->paused) c->paused = false, c->resumed_at = now_ms();
                return;
        }
    }

    bool all_done() const {
        const std::uint64_t now = now_ms();
        return std::all_of(clients_.begin(), clients_.end(), [&](const Client& c) {
            if (!c.live()) return true;
            if (c.eof_at == kNever) return false;
            return !c.dripping || now > c.eof_at + kDrainWait + 3 * kMargin;
        });
    }

    // Everything the clients see until `until`: bytes, ends, resets, the
    // accept queue; drips go out on time.
    void pump(std::uint64_t until) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> who;
        char buffer[1 << 16];
        for (;;) {
            const std::uint64_t now = now_ms();
            sample_accept_queue(now);
            drip(now);
            sample_unread(now);
            if (now >= until) return;
            fds.clear();
            who.clear();
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                const Client& c = clients_[i];
                if (!c.live()) continue;
                const bool reading = !c.paused && c.eof_at == kNever;
                fds.push_back({c.fd, static_cast<short>(reading ? POLLIN : 0), 0});
                who.push_back(i);
            }
            const int wait = static_cast<int>(std::min<std::uint64_t>(5, until - now));
            const int n = ::poll(fds.data(), fds.size(), wait);
            const std::uint64_t woke = now_ms();
            if (n == 0 && woke > now + static_cast<std::uint64_t>(wait))
                lateness_ = std::max(lateness_, woke - now - static_cast<std::uint64_t>(wait));
            if (n <= 0) continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                Client& c = clients_[who[k]];
                const short r = fds[k].revents;
                if ((r & POLLIN) != 0) {
                    for (;;) {
                        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
                        if (got > 0) {
                            if (c.got.empty()) c.first_byte_at = std::min(c.first_byte_at, woke);
                            c.got.append(buffer, static_cast<std::size_t>(got));
                            continue;
                        }
                        if (got == 0) c.eof_at = woke;
                        else if (errno == ECONNRESET) c.rst_at = woke;
                        break;
                    }
                } else if ((r & POLLERR) != 0) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    (void)::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    c.rst_at = woke;
                } else if ((r & POLLHUP) != 0) {
                    c.hung_up = true;
                }
            }
        }
    }

    // Whether the listener's accept queue is empty: every connection made
    // a moment before was accepted by now.
    void sample_accept_queue(std::uint64_t before) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(listener_.fd(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_unacked != 0) return;
        const std::uint64_t after = now_ms();
        for (Client& c : clients_)
            if (c.accepted_by == kNever && c.fd >= 0 && c.connect_end + kQueueSettle <= before) c.accepted_by = after;
    }

    void drip(std::uint64_t now) {
        for (Client& c : clients_) {
            if (!c.dripping || !c.live() || now < c.next_drip) continue;
            c.next_drip = now + kDripEvery;
            send_on(c, "x");
        }
    }

    // When a client that does not read first has bytes waiting.
    void sample_unread(std::uint64_t now) {
        for (Client& c : clients_) {
            if (!c.paused || c.fd < 0 || c.unread_from != kNever) continue;
            int waiting = 0;
            if (::ioctl(c.fd, FIONREAD, &waiting) == 0 && waiting > 0) c.unread_from = now;
        }
    }

    const Script& script_;
    const std::string& error_text_;
    const Config& config_;
    platform::TcpListener listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread server_;
    std::vector<Client> clients_;
    std::size_t current_ = SIZE_MAX;
    std::uint64_t lateness_ = 0;
    std::uint64_t ended_at_ = 0;
    std::uint64_t budget_end_ = 0;  // the script's waits end by then
    std::size_t threads_before_ = 0;
};

// ---- The judge: the harness's own reading of a request and a response.

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The status the request line calls for (the server serves no chain), or
// none when the line holds bytes whose reading as white space this judge
// leaves to the request parser's own harness.
std::optional<int> status_for(std::string_view received) {
    std::string_view line = received.substr(0, received.find('\n'));
    if (line.ends_with('\r') && received.find('\n') != std::string_view::npos) line.remove_suffix(1);
    for (const char c : line)
        if (!(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) && !ascii_space(c))
            return std::nullopt;
    std::size_t from = 0;
    while (from < line.size() && ascii_space(line[from])) ++from;
    std::size_t to = from;
    while (to < line.size() && !ascii_space(line[to])) ++to;
    const std::string_view method = line.substr(from, to - from);
    if (method == "OPTIONS") return 204;
    if (method == "GET") return 400;
    return 405;
}

// What the harness knows of a client's request line: by when the server
// had certainly taken it as ended (a line feed or the size limit sent, the
// writing side shut, a pause past line_idle), from when it could have, and
// the statuses of the lines it could have read (the bytes sent so far at
// each piece's end).
struct LineFacts {
    std::uint64_t ended_by = kNever;
    std::uint64_t ended_from = kNever;
    bool any_status = false;
    std::vector<int> statuses;
    std::size_t line_bytes = 0;  // the line's bytes, its line feed with them
};

LineFacts line_facts(const Client& c) {
    LineFacts f;
    std::string so_far;
    const std::uint64_t fin = std::min(c.shut_at, c.closed_at);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const Client::Piece& p = c.pieces[i];
        // A large piece may be read in parts; any cut inside it is a line.
        if (p.bytes.size() > 1024) f.any_status = true;
        so_far += p.bytes.substr(0, kRequestLimit - std::min(kRequestLimit, so_far.size()));
        const auto status = status_for(so_far);
        if (!status) f.any_status = true;
        else if (std::find(f.statuses.begin(), f.statuses.end(), *status) == f.statuses.end()) f.statuses.push_back(*status);
        if (so_far.find('\n') != std::string::npos || so_far.size() >= kRequestLimit) {
            f.ended_by = std::min(f.ended_by, p.end);
            f.ended_from = std::min(f.ended_from, p.start);
            break;
        }
        const std::uint64_t next = std::min(fin, i + 1 < c.pieces.size() ? c.pieces[i + 1].start : kNever);
        if (next == kNever || next >= p.end + kLineIdle + kMargin) f.ended_by = std::min(f.ended_by, p.end + kLineIdle);
        if (next == kNever || next + kMargin > p.end + kLineIdle) f.ended_from = std::min(f.ended_from, p.start + kLineIdle);
    }
    const std::size_t feed = so_far.find('\n');
    f.line_bytes = feed == std::string::npos ? so_far.size() : feed + 1;
    if (fin != kNever && !so_far.empty()) {
        f.ended_by = std::min(f.ended_by, fin);
        f.ended_from = std::min(f.ended_from, fin);
    }
    return f;
}

struct Response {
    bool complete = false;
    std::optional<int> status;
    std::string failure;  // a malformed response or bytes after it
};

std::string expected_body(int status, const std::string& error_text) {
    if (status == 204) return "{}";
    if (status == 405) return "{\n  \"error\": \"method_not_allowed\"\n}";
    return "{\n  \"error\": \"" + error_text + "\"\n}";
}

std::string_view reason_of(int status) {
    switch (status) {
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 405: return "Method Not Allowed";
        default: return "OK";
    }
}

// Reads what a client got as one response.
Response read_response(const std::string& got, const LineFacts& line, const std::string& error_text) {
    Response r;
    const std::size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        // A head cut short: only its beginning can be judged.
        const std::string_view start = "HTTP/1.1 ";
        if (got.compare(0, std::min(got.size(), start.size()), start.substr(0, std::min(got.size(), start.size()))) != 0)
            r.failure = "a response that does not start with a status line";
        return r;
    }
    const std::string head = got.substr(0, head_end + 2);
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) {
        r.failure = "a response that does not start with a status line";
        return r;
    }
    const int status = std::atoi(head.substr(9, 3).c_str());
    r.status = status;
    const std::string status_line = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_of(status)) + "\r\n";
    if (!head.starts_with(status_line)) r.failure = "a status line not of its code: " + head.substr(0, head.find('\r'));
    if (!line.any_status && std::find(line.statuses.begin(), line.statuses.end(), status) == line.statuses.end())
        r.failure = "status " + std::to_string(status) + " for a request line that calls for another";
    const std::string body = expected_body(status, error_text);
    const std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (head.find(length) == std::string::npos) r.failure = "a Content-Length that is not the body's";
    if (head.find("\r\nConnection: close\r\n") == std::string::npos) r.failure = "a response without Connection: close";
    if (!r.failure.empty()) return r;
    const std::string_view rest = std::string_view(got).substr(head_end + 4);
    if (rest.size() > body.size()) {
        r.failure = rest.substr(body.size()).starts_with("HTTP/") ? "a second response on one connection"
                                                                    : "bytes after the response";
        return r;
    }
    if (rest != std::string_view(body).substr(0, rest.size())) r.failure = "a body that is not the answer's";
    r.complete = rest.size() == body.size();
    return r;
}

struct Failure {
    bool timing;
    std::string what;
};

std::optional<Failure> judge(const Script& script, const std::vector<Client>& clients, const std::string& error_text,
                             bool on_time, std::uint64_t ended_at) {
    std::vector<LineFacts> lines;
    for (const Client& c : clients) lines.push_back(line_facts(c));
    const bool crowded = static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](const Client& c) {
                             return c.connect_end != 0;
                         })) > script.cap;
    std::optional<Failure> timing;
    const auto timing_fault = [&](std::size_t i, const std::string& what) {
        if (on_time && !timing) timing = Failure{true, "connection " + std::to_string(i) + ": " + what};
    };

    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Client& c = clients[i];
        if (!c.opened || c.connect_end == 0) continue;
        const LineFacts& line = lines[i];
        const Response r = read_response(c.got, line, error_text);
        const std::string who = "connection " + std::to_string(i) + ": ";
        if (!r.failure.empty()) return Failure{false, who + r.failure};
        const bool closed_by_client = c.closed_at != kNever;
        const std::uint64_t server_end = c.closed_by_server_seen();

        // A response cut short at the server's end, to a client that read.
        if (!c.got.empty() && !r.complete && server_end != kNever && !c.ever_paused && !closed_by_client) {
            // Bytes past the line, unread at the close, reset the connection,
            // which may take the response's last bytes with it.
            const bool reset_after_more = c.rst_at != kNever && c.bytes_sent() > line.line_bytes;
            if (!reset_after_more) {
                if (script.big) timing_fault(i, "a response cut short");
                else return Failure{false, who + "a response cut short"};
            }
        }

        // A line within the first-line deadline is answered, where none was
        // closed for room.
        if (!crowded && !c.ever_paused && !closed_by_client && line.ended_by != kNever &&
            line.ended_by + kMargin <= c.connect_start + kFirstLine && !r.complete && c.rst_at == kNever)
            timing_fault(i, "a request line that came within the first-line deadline got no (whole) response");

        // A slower line, or none, is not answered, and the connection is
        // closed by its deadline (as a client that reads sees it).
        const std::uint64_t watched_until = std::min(c.closed_at, ended_at);
        if (c.accepted_by != kNever && (line.ended_from == kNever || line.ended_from >= c.accepted_by + kFirstLine + kMargin)) {
            if (!c.got.empty()) timing_fault(i, "answered a request line that came after the first-line deadline");
            const std::uint64_t due = c.accepted_by + kFirstLine + kMargin;
            if (!c.ever_paused && watched_until > due + kMargin && (server_end == kNever || server_end > due + kMargin))
                timing_fault(i, "a client without a request line was not closed by the first-line deadline");
        }

        // Draining after the response: a client that goes on sending is
        // reset once drain_wait passed or drain_bytes were exceeded.
        if (r.complete && c.eof_at != kNever && !closed_by_client) {
            std::uint64_t bytes_by = kNever;
            std::size_t total = 0;
            for (const Client::Piece& p : c.pieces) {
                total += p.bytes.size();
                if (total > kRequestLimit + kDrainBytes) {
                    bytes_by = p.end;
                    break;
                }
            }
            const std::uint64_t bound = std::min(c.eof_at + kDrainWait, std::max(c.eof_at, bytes_by));
            for (const Client::Piece& p : c.pieces) {
                if (p.start < bound + kMargin) continue;
                // The probe: a byte sent when the server should be gone.
                if (c.rst_at > p.end + kMargin && watched_until > p.end + kMargin)
                    timing_fault(i, "still draining after drain_wait or drain_bytes (a byte sent " +
                                        std::to_string(p.start - c.eof_at) + " ms after the response was not reset)");
                break;
            }
        }

        // A response larger than the buffers, to a client that did not read,
        // stops at send_timeout.
        if (script.big && c.paused_from_start && r.complete && c.unread_from != kNever && c.resumed_at != kNever &&
            c.resumed_at >= c.unread_from + kSendTimeout + kMargin && r.status == 400)
            timing_fault(i, "sent the whole response to a client that read only " +
                                std::to_string(c.resumed_at - c.unread_from) + " ms after it began (send_timeout " +
                                std::to_string(kSendTimeout) + ")");
    }

    // Connections closed unanswered before their deadline: closed for room.
    for (std::size_t e = 0; e < clients.size(); ++e) {
        const Client& E = clients[e];
        const std::uint64_t end = E.closed_by_server_seen();
        // A client that shut its writing side before the close, even within
        // the same millisecond, gave the server its end of input: no room
        // was needed to close it.
        if (!E.got.empty() || E.ever_paused || end == kNever || E.closed_at < end || E.shut_at <= end) continue;
        if (end >= E.connect_start + kFirstLine) continue;
        // Ended by its own line? An answer would have come.
        if (lines[e].ended_from != kNever && lines[e].ended_from < end) continue;
        if (!crowded) {
            timing_fault(e, "closed unanswered before its first-line deadline with room under the cap");
            continue;
        }
        // The close came at `end` less kSeen at the earliest. At that moment
        // a connection D that had sent nothing and was open, accepted (and
        // handed to the loop, kMargin) past the grace, had done less than E.
        for (std::size_t d = 0; d < clients.size(); ++d) {
            const Client& D = clients[d];
            if (d == e || D.accepted_by == kNever || !D.opened || D.ever_paused) continue;
            const bool silent = D.first_sent_start() > end;
            const bool open = D.closed_by_server_seen() > end + kSeen && D.closed_at > end && D.shut_at > end;
            if (!silent || !open) continue;
            if (D.accepted_by + kMargin < E.connect_start)
                timing_fault(e, "closed for room while older connection " + std::to_string(d) +
                                    ", which had sent nothing, stayed open");
            else if (E.first_sent_end() != kNever && E.first_sent_end() + kMargin + kSeen < end &&
                     D.accepted_by + kGrace + kMargin + kSeen < end)
                timing_fault(e, "closed for room with part of its line in while connection " + std::to_string(d) +
                                    ", which had sent nothing, stayed open");
        }
    }
    if (timing) return timing;
    return std::nullopt;
}

// What each client saw, relative to the first connect (VOVE_FUZZ_TRACE=1).
void trace(const Run& run) {
    const auto& clients = run.clients();
    const std::uint64_t t0 = clients.empty() ? 0 : clients.front().connect_start;
    const auto at = [t0](std::uint64_t t) { return t == kNever ? -1LL : static_cast<long long>(t - t0); };
    std::fprintf(stderr, "fuzz: run late by at most %llu ms, ended at %lld\n",
                 static_cast<unsigned long long>(run.lateness()), at(run.ended_at()));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Client& c = clients[i];
        const LineFacts f = line_facts(c);
        std::fprintf(stderr,
                     "fuzz:  %zu: connect %lld accepted by %lld, %zu pieces (%zu bytes, first %lld), line ended "
                     "%lld..%lld, shut %lld close %lld, got %zu bytes (first %lld), eof %lld reset %lld, unread %lld "
                     "resumed %lld\n",
                     i, at(c.connect_start), at(c.accepted_by), c.pieces.size(), c.bytes_sent(), at(c.first_sent_start()),
                     at(f.ended_from), at(f.ended_by), at(c.shut_at), at(c.closed_at), c.got.size(), at(c.first_byte_at),
                     at(c.eof_at), at(c.rst_at), at(c.unread_from), at(c.resumed_at));
    }
}

const Config& server_config() {
    static const Config config;
    return config;
}

}  // namespace

void run_one(std::string_view input) {
    const Script script = parse_script(input);
    const std::string& error_text = script.big ? kBigError : kSmallError;
    std::optional<Failure> first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Run run(script, server_config(), error_text);
        run.play();
        const bool on_time = run.lateness() <= kLateLimit;
        if (std::getenv("VOVE_FUZZ_TRACE") != nullptr) trace(run);
        const auto failure = judge(script, run.clients(), error_text, on_time, run.ended_at());
        if (!failure) return accepted();
        if (!failure->timing) check(false, failure->what);
        // A timing failure stands when a second run, on time, fails too.
        if (attempt == 1) {
            if (first) std::fprintf(stderr, "fuzz: first run: %s\n", first->what.c_str());
            check(false, failure->what);
        }
        first = failure;
    }
}

}  // namespace vove::fuzz
