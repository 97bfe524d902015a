#include "explorer/server.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <deque>
#include <exception>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "explorer/http.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/poller.h"
#include "platform/threads.h"
#include "util/text.h"

namespace vove {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kRequestLineLimit = 8192;
constexpr std::uint64_t kListenerToken = 0;

void print_stderr_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// A client that went away or an idle one: nothing to report.
bool is_quiet_failure(const Error& error) {
    return error.is_io(IoKind::timed_out) || error.is_io(IoKind::would_block) ||
           error.is_io(IoKind::connection_reset) || error.is_io(IoKind::connection_aborted) ||
           error.is_io(IoKind::end_of_stream);
}

std::uint64_t after(std::uint64_t now, milliseconds span) { return now + static_cast<std::uint64_t>(span.count()); }

// Where a connection is in its one exchange. The loop owns it while it
// reads, sends a rest or lingers; a worker owns it while it answers.
enum class Stage { reading, answering, sending, lingering };

struct Connection {
    platform::TcpStream stream;
    std::uint64_t token = 0;
    Stage stage = Stage::reading;
    std::uint64_t accepted_at = 0;
    std::uint64_t line_deadline = 0;  // the whole request line by then
    std::uint64_t deadline = 0;       // the current stage ends by then
    std::string received;
    bool client_done = false;  // the client shut its side
    // The received bytes are a whole GET head, they ended the last read and
    // that read left the socket empty: no byte of this request is to come.
    bool head_whole = false;
    std::string response;
    std::size_t sent = 0;
    std::size_t drained = 0;
    bool polled = false;  // in the loop's poller set
};

using ConnectionPtr = std::unique_ptr<Connection>;

enum class Progress { waiting, done, close };

// A read or send that failed: waiting when the socket only had nothing to
// give or take now, else close (said on stderr unless the client just left).
Progress after_io_failure(const Error& error) {
    if (error.is_io(IoKind::would_block)) return Progress::waiting;
    if (!is_quiet_failure(error)) print_stderr_line("explorer api request error: " + error.display_chain());
    return Progress::close;
}

// Reads what the socket holds now into the request bytes: done at a line
// feed, the client's shutdown or kRequestLineLimit bytes; close when the
// client left without a word or the read failed.
Progress read_request(Connection& c) {
    char buffer[kRequestLineLimit];
    while (c.received.size() < kRequestLineLimit) {
        const std::size_t from = c.received.size();
        auto n = c.stream.read_now(buffer, kRequestLineLimit - from);
        if (!n) return after_io_failure(n.error());
        if (*n == 0) {
            c.client_done = true;
            return c.received.empty() ? Progress::close : Progress::done;
        }
        c.received.append(buffer, *n);
        if (c.received.find('\n', from) != std::string::npos) {
            // A short read took all the socket held.
            c.head_whole = *n < kRequestLineLimit - from &&
                           (c.received.ends_with("\r\n\r\n") || c.received.ends_with("\n\n")) &&
                           complete_get_head(c.received);
            return Progress::done;
        }
    }
    return Progress::done;
}

// Sends what the socket takes now of the response: done when all of it
// left, close when the send failed.
Progress send_response(Connection& c) {
    while (c.sent < c.response.size()) {
        auto n = c.stream.write_now(c.response.data() + c.sent, c.response.size() - c.sent);
        if (!n) return after_io_failure(n.error());
        if (*n == 0) {
            print_stderr_line("explorer api request error: failed to write whole buffer");
            return Progress::close;
        }
        c.sent += *n;
    }
    return Progress::done;
}

// After the response, our side shut: reads what the client still sends,
// bounded in bytes. Closing with unread bytes in the socket would make the
// kernel reset the connection, which can destroy the response in flight,
// so the close waits (waiting) until the client's own close shows (done),
// unless no byte is to come: the client shut already, or sent a complete
// GET head whose bytes are all read.
Progress drain_request(Connection& c, const ExplorerServerOptions& o) {
    if (c.client_done) return Progress::done;
    char buffer[4096];
    while (c.drained < o.drain_bytes) {
        auto n = c.stream.read_now(buffer, std::min(sizeof buffer, o.drain_bytes - c.drained));
        if (!n) {
            if (!n.error().is_io(IoKind::would_block)) return Progress::done;
            return c.drained == 0 && complete_get_head(c.received) ? Progress::done : Progress::waiting;
        }
        if (*n == 0) return Progress::done;
        c.drained += *n;
    }
    return Progress::done;
}

// After the whole response left: true when the connection may close now.
// Otherwise our side is shut and the rest of the request is drained first
// (the caller lingers while drain_request waits). A GET whose head was read
// whole costs neither the shutdown nor a read that would find nothing.
bool closable_after_response(Connection& c, const ExplorerServerOptions& o) {
    if (c.client_done || c.head_whole) return true;
    return !c.stream.shutdown(platform::ShutdownHow::write) || drain_request(c, o) == Progress::done;
}

// An idle worker's hand-over: a request to answer (set under the pool's
// mutex, which also says whether the worker is idle), and its own wait,
// which a hand-over wakes and which watches the listener while the worker
// may take newcomers itself.
struct Worker {
    explicit Worker(platform::Poller p) : poller(std::move(p)) {}
    platform::Poller poller;
    // Handed over under the pool's mutex (Shared::pool_mutex), which the
    // analysis cannot tie to a member of another object.
    ConnectionPtr job;
    bool watching = false;  // the listener is in `poller`
};

// What the loop and the workers share.
struct Shared {
    Shared(const Config& c, ExplorerSources s, const ExplorerServerOptions& o, platform::Poller p,
           platform::TcpListener& l)
        : config(c), sources(std::move(s)), options(o), poller(std::move(p)), listener(l) {}

    const Config config;
    const ExplorerSources sources;
    const ExplorerServerOptions options;
    platform::Poller poller;  // workers only wake it
    platform::TcpListener& listener;
    // Tokens name connections in the loop's poller and order them by age.
    std::atomic<std::uint64_t> next_token{kListenerToken + 1};
    // Bumped when a worker starts or stops watching the listener, or leaves
    // a newcomer it was woken for: the loop then watches it anew, which puts
    // it behind the workers (an idle worker takes a newcomer before the loop
    // is woken for it) and shows it a newcomer left pending, of which a
    // waiter that was not woken is never told.
    std::atomic<std::uint64_t> listener_watchers{0};

    // Connections a worker hands back to the loop (a response to finish
    // sending, a close to wait for, or a newcomer whose request line is
    // still coming). Closed when the loop ends.
    platform::Mutex inbox_mutex;
    std::vector<ConnectionPtr> inbox VOVE_GUARDED_BY(inbox_mutex);
    bool loop_open VOVE_GUARDED_BY(inbox_mutex) = true;

    // Connections owned by workers, queued or being answered, and those the
    // loop holds (its count, kept by the loop).
    std::atomic<std::size_t> answering{0};
    std::atomic<std::size_t> held{0};
    // Set while the loop waits for a free slot: a worker that closes a
    // connection then wakes it.
    std::atomic<bool> wake_when_freed{false};

    // The worker pool: threads start on demand up to max_connections and
    // end after worker_idle without work. The one idle the shortest is
    // handed the next request (its stack and caches are still warm), and it
    // alone is woken. Idle workers also watch the listener, one woken for
    // each newcomer: a request that came with its connection is answered by
    // the worker that accepted it, one thread and one wake-up for the whole
    // exchange.
    platform::Mutex pool_mutex;
    platform::CondVar workers_changed;
    std::vector<std::shared_ptr<Worker>> idle VOVE_GUARDED_BY(pool_mutex);  // most recently idle last
    std::deque<ConnectionPtr> jobs VOVE_GUARDED_BY(pool_mutex);  // waiting while every worker is busy
    std::size_t workers VOVE_GUARDED_BY(pool_mutex) = 0;
    bool stopping VOVE_GUARDED_BY(pool_mutex) = false;
};

// A worker is done with a connection it closed.
void released(Shared& s) {
    s.answering.fetch_sub(1);
    if (s.wake_when_freed.load()) s.poller.wake();
}

// Gives a connection back to the loop; after the loop ended it is closed.
void hand_back(Shared& s, ConnectionPtr c) {
    {
        const platform::MutexGuard lock(s.inbox_mutex);
        if (s.loop_open) {
            s.inbox.push_back(std::move(c));
            c = nullptr;
        }
    }
    if (c) {
        c.reset();
        released(s);
    } else {
        s.poller.wake();
    }
}

// Answers one complete request and sends what the socket takes at once,
// which is all of it for any response that fits its buffer.
void answer(Shared& s, ConnectionPtr c) {
    try {
        c->response = answer_request(s.config, c->received, s.sources);
    } catch (const std::exception& e) {
        print_stderr_line(cat("explorer api request error: ", e.what()));
        c->response.clear();
    } catch (...) {
        print_stderr_line("explorer api request error: unknown failure");
        c->response.clear();
    }
    if (c->response.empty()) {
        c.reset();
        return released(s);
    }
    switch (send_response(*c)) {
        case Progress::close: c.reset(); return released(s);
        case Progress::waiting: c->stage = Stage::sending; return hand_back(s, std::move(c));
        case Progress::done: break;
    }
    c->response = std::string();
    if (closable_after_response(*c, s.options)) {
        c.reset();
        return released(s);
    }
    c->stage = Stage::lingering;
    hand_back(s, std::move(c));
}

// Has the loop watch the listener anew (see Shared::listener_watchers).
void renew_loop_watch(Shared& s) {
    s.listener_watchers.fetch_add(1);
    s.poller.wake();
}

// Starts or stops watching the listener from a worker's wait.
void watch_listener(Shared& s, Worker& w, bool want) {
    if (want == w.watching) return;
    const int fd = s.listener.fd();
    if (want ? !w.poller.add(fd, platform::poll_readable | platform::poll_exclusive, kListenerToken)
             : !w.poller.remove(fd))
        return;
    w.watching = want;
    renew_loop_watch(s);
}

// A newcomer taken by a worker: the connection when its request came with
// it (the worker answers it), else none (handed to the loop to wait for the
// rest, or closed). A worker leaves the last slot under the cap to the
// loop, which alone makes room by closing another connection; it stops
// watching the listener then, and after an accept failure, which the loop
// reports and backs off from.
ConnectionPtr take_newcomer(Shared& s, Worker& w, bool& may_accept) {
    // The slot is taken before the accept: workers racing each other and
    // the loop never pass the cap.
    if (s.held.load() + s.answering.fetch_add(1) + 2 > s.options.max_connections) {
        released(s);
        watch_listener(s, w, false);
        return nullptr;
    }
    auto accepted = s.listener.accept();
    if (!accepted) {
        released(s);
        const Error& e = accepted.error();
        if (!e.is_io(IoKind::would_block) && !e.is_io(IoKind::timed_out)) {
            may_accept = false;
            watch_listener(s, w, false);
        }
        return nullptr;
    }
    auto c = std::make_unique<Connection>();
    c->stream = std::move(accepted->stream);
    c->token = s.next_token.fetch_add(1);
    c->accepted_at = platform::monotonic_ms();
    c->line_deadline = after(c->accepted_at, s.options.first_line_deadline);
    // The handshake woke this worker; the request is usually a moment
    // behind, so the wait comes before the first read.
    const std::uint64_t wait_until = after(c->accepted_at, s.options.request_wait);
    Progress read = Progress::waiting;
    for (std::uint64_t now = c->accepted_at; read == Progress::waiting; now = platform::monotonic_ms()) {
        auto readable = c->stream.wait_readable(std::chrono::milliseconds(wait_until > now ? wait_until - now : 0));
        if (!readable || !*readable) break;
        read = read_request(*c);
        if (now >= wait_until) break;
    }
    switch (read) {
        case Progress::done: c->stage = Stage::answering; return c;
        case Progress::close: c.reset(); released(s); return nullptr;
        case Progress::waiting: hand_back(s, std::move(c)); return nullptr;
    }
    return nullptr;
}

void worker_main(const std::shared_ptr<Shared>& s, ConnectionPtr c) {
    auto poller = platform::Poller::create();
    // Without a wait of its own a worker answers what it was given and ends.
    const auto self = poller ? std::make_shared<Worker>(std::move(*poller)) : nullptr;
    bool may_accept = true;
    std::array<platform::PollReady, 4> ready;
    platform::MutexGuard lock(s->pool_mutex, std::defer_lock);
    for (;;) {
        if (c) answer(*s, std::move(c));
        lock.lock();
        if (!s->jobs.empty()) {
            c = std::move(s->jobs.front());
            s->jobs.pop_front();
            lock.unlock();
            continue;
        }
        if (s->stopping || !self) break;
        s->idle.push_back(self);
        lock.unlock();
        // Idle until handed a request (which takes it off the idle list), a
        // newcomer on the listener, told to stop, or idle too long. A wake
        // may outlive the wait that ended just before the request came; the
        // next wait then wakes to nothing and waits again.
        const std::uint64_t idle_until = after(platform::monotonic_ms(), s->options.worker_idle);
        bool newcomer = false;
        for (;;) {
            const std::uint64_t now = platform::monotonic_ms();
            lock.lock();
            if (self->job || s->stopping || newcomer || now >= idle_until) break;
            lock.unlock();
            watch_listener(*s, *self, may_accept && s->held.load() + s->answering.load() + 1 < s->options.max_connections);
            auto n = self->poller.wait(ready, milliseconds(idle_until - now));
            if (!n) {
                watch_listener(*s, *self, false);
                lock.lock();
                if (!self->job) break;
                lock.unlock();
                continue;
            }
            newcomer = *n > 0;
        }
        if (self->job) {
            c = std::move(self->job);
            lock.unlock();
            // Handed a request: the listener may be watched again. A
            // newcomer this worker was woken for, which no other waiter was
            // told of, goes to the loop rather than waiting for this answer.
            may_accept = true;
            if (newcomer) renew_loop_watch(*s);
            continue;
        }
        std::erase(s->idle, self);
        if (s->stopping || !newcomer) break;
        lock.unlock();
        c = take_newcomer(*s, *self, may_accept);
    }
    --s->workers;
    s->workers_changed.notify_all();
}

// Hands a complete request to a worker: the one idle the shortest, else a
// new one while fewer than max_connections run, else the queue that busy
// workers take from.
void submit(const std::shared_ptr<Shared>& s, ConnectionPtr c) {
    c->stage = Stage::answering;
    s->answering.fetch_add(1);
    platform::MutexGuard lock(s->pool_mutex);
    if (!s->idle.empty()) {
        const std::shared_ptr<Worker> worker = std::move(s->idle.back());
        s->idle.pop_back();
        worker->job = std::move(c);
        lock.unlock();
        // Woken outside the lock, so it does not wake only to wait for it.
        worker->poller.wake();
        return;
    }
    if (s->workers >= s->options.max_connections) {
        s->jobs.push_back(std::move(c));
        return;
    }
    ++s->workers;
    lock.unlock();
    // The thread's function must be copyable; the connection moves in once.
    auto first = std::make_shared<ConnectionPtr>(std::move(c));
    if (platform::spawn_detached([s, first] { worker_main(s, std::move(*first)); })) return;
    lock.lock();
    --s->workers;
    s->jobs.push_back(std::move(*first));
    if (s->workers > 0) return;
    // No thread to serve them: drop these clients, keep serving others.
    std::deque<ConnectionPtr> dropped = std::move(s->jobs);
    s->jobs.clear();
    lock.unlock();
    for (auto& d : dropped) {
        d.reset();
        released(*s);
    }
}

// The accept-and-read loop. Only its thread touches the poller's set and
// the connections it owns.
class ServeLoop {
public:
    ServeLoop(std::shared_ptr<Shared> shared, platform::TcpListener& listener, const std::atomic<bool>& stop)
        : s_(std::move(shared)), o_(s_->options), listener_(listener), stop_(stop) {}

    static constexpr std::uint32_t kListenerWatch = platform::poll_readable | platform::poll_exclusive;

    Status run() {
        VOVE_CHECK(listener_.set_nonblocking(true));
        VOVE_CHECK(s_->poller.add(listener_.fd(), kListenerWatch, kListenerToken));
        std::array<platform::PollReady, 64> ready;
        while (!stop_.load()) {
            std::uint64_t now = platform::monotonic_ms();
            take_handed_back(now);
            if (now >= next_deadline_) expire(now);
            update_listener(now);
            std::uint64_t wait = 250;
            if (next_deadline_ > now) wait = std::min(wait, next_deadline_ - now);
            else wait = 0;
            if (backoff_until_ > now) wait = std::min(wait, backoff_until_ - now);
            if (!listening_ && room_at_ > now) wait = std::min(wait, room_at_ - now);
            auto n = s_->poller.wait(ready, milliseconds(wait));
            if (!n) {
                print_stderr_line("explorer api accept error: " + n.error().display());
                platform::sleep_ms(static_cast<std::uint64_t>(o_.accept_backoff.count()));
                continue;
            }
            now = platform::monotonic_ms();
            for (std::size_t i = 0; i < *n; ++i) {
                if (ready[i].token == kListenerToken) accept_ready(now);
                else on_ready(ready[i].token, now);
            }
        }
        return {};
    }

    // Closes what the loop holds and what workers hand back from now on,
    // then waits for every worker to end.
    void finish() {
        open_.clear();
        s_->held.store(0);
        std::vector<ConnectionPtr> late;
        {
            const platform::MutexGuard lock(s_->inbox_mutex);
            s_->loop_open = false;
            late = std::move(s_->inbox);
        }
        for (auto& c : late) {
            c.reset();
            s_->answering.fetch_sub(1);
        }
        platform::MutexGuard lock(s_->pool_mutex);
        s_->stopping = true;
        for (const auto& worker : s_->idle) worker->poller.wake();
        while (s_->workers != 0) s_->workers_changed.wait(lock);
        s_->jobs.clear();
    }

private:
    std::size_t live() const { return open_.size() + s_->answering.load(); }

    void set_deadline(Connection& c, std::uint64_t at) {
        c.deadline = at;
        next_deadline_ = std::min(next_deadline_, at);
    }

    void close(std::uint64_t token) {
        open_.erase(token);
        s_->held.store(open_.size());
    }

    Connection& hold(ConnectionPtr c) {
        const std::uint64_t token = c->token;
        Connection& kept = *open_.emplace(token, std::move(c)).first->second;
        s_->held.store(open_.size());
        return kept;
    }

    // Hands a complete request to the workers.
    void dispatch(std::uint64_t token) {
        auto it = open_.find(token);
        ConnectionPtr c = std::move(it->second);
        open_.erase(it);
        s_->held.store(open_.size());
        if (c->polled) (void)s_->poller.remove(c->stream.fd());
        submit(s_, std::move(c));
    }

    void take_handed_back(std::uint64_t now) {
        std::vector<ConnectionPtr> back;
        {
            const platform::MutexGuard lock(s_->inbox_mutex);
            back.swap(s_->inbox);
        }
        for (auto& c : back) {
            s_->answering.fetch_sub(1);
            const bool sending = c->stage == Stage::sending;
            const auto interest = sending ? platform::poll_writable : platform::poll_readable;
            if (!s_->poller.add(c->stream.fd(), interest, c->token)) continue;
            c->polled = true;
            // A newcomer a worker took before its request line was whole.
            if (c->stage == Stage::reading)
                set_deadline(*c, c->received.empty() ? c->line_deadline
                                                     : std::min(c->line_deadline, after(now, o_.line_idle)));
            else set_deadline(*c, after(now, sending ? o_.send_timeout : o_.drain_wait));
            hold(std::move(c));
        }
    }

    // Ends what ran out of time: a request line past its deadline closes
    // unanswered, one idle for line_idle is answered as it is; a response
    // still unsent, or a client that never closes after it, is dropped.
    void expire(std::uint64_t now) {
        next_deadline_ = UINT64_MAX;
        std::vector<std::uint64_t> due;
        for (const auto& [token, c] : open_) {
            if (now >= c->deadline) due.push_back(token);
            else next_deadline_ = std::min(next_deadline_, c->deadline);
        }
        for (const std::uint64_t token : due) {
            const Connection& c = *open_.at(token);
            if (c.stage == Stage::reading && now < c.line_deadline) dispatch(token);
            else close(token);
        }
    }

    // Listens while a slot is free or one can be made; otherwise the
    // newcomers wait in the backlog until a worker frees a slot or a held
    // connection is old enough to be closed for them. A change among the
    // workers watching the listener renews the loop's watch (see Shared).
    void update_listener(std::uint64_t now) {
        const std::uint64_t watchers = s_->listener_watchers.load();
        if (watchers != watchers_seen_ && listening_) {
            (void)s_->poller.remove(listener_.fd());
            listening_ = false;
        }
        watchers_seen_ = watchers;
        bool want = false;
        room_at_ = UINT64_MAX;
        if (now >= backoff_until_) {
            want = live() < o_.max_connections;
            if (!want && !open_.empty()) {
                room_at_ = first_evictable_at();
                want = now >= room_at_;
            }
            if (!want) {
                s_->wake_when_freed.store(true);
                // A worker that finished before the flag was up did not wake us.
                want = live() < o_.max_connections;
            }
        }
        if (want) s_->wake_when_freed.store(false);
        if (want == listening_) return;
        // An exclusive watch is never modified: it is removed and added.
        if (want ? s_->poller.add(listener_.fd(), kListenerWatch, kListenerToken) : s_->poller.remove(listener_.fd()))
            listening_ = want;
    }

    // When the oldest held connection outgrows the eviction grace.
    std::uint64_t first_evictable_at() const {
        std::uint64_t oldest = UINT64_MAX;
        for (const auto& [token, c] : open_) oldest = std::min(oldest, c->accepted_at);
        return oldest == UINT64_MAX ? oldest : after(oldest, o_.eviction_grace);
    }

    // The connection to close when a newcomer finds every slot taken: the
    // one that loses least, i.e. one that has sent nothing, then one whose
    // answer is out and whose close we only wait for, then a request line
    // still dripping in, then a response the client does not read; the
    // oldest first within each. One younger than the grace is spared: its
    // request may be on its way. None when all are spared.
    Connection* eviction_candidate(std::uint64_t now) const {
        const auto rank = [](const Connection& c) {
            switch (c.stage) {
                case Stage::reading: return c.received.empty() ? 0 : 2;
                case Stage::lingering: return 1;
                default: return 3;
            }
        };
        Connection* victim = nullptr;
        for (const auto& [token, c] : open_) {
            if (now < after(c->accepted_at, o_.eviction_grace)) continue;
            // Tokens grow with every accept: the smaller one is the older.
            if (!victim || std::pair(rank(*c), c->token) < std::pair(rank(*victim), victim->token)) victim = c.get();
        }
        return victim;
    }

    void accept_ready(std::uint64_t now) {
        while (listening_) {
            const bool full = live() >= o_.max_connections;
            if (full && !eviction_candidate(now)) return update_listener(now);
            auto accepted = listener_.accept();
            if (!accepted) {
                const Error& e = accepted.error();
                if (e.is_io(IoKind::would_block) || e.is_io(IoKind::timed_out)) return;
                print_stderr_line("explorer api accept error: " + e.display());
                // A client that vanished before accept is retried at once; out of
                // descriptors or memory would fail again at once.
                if (e.is_io(IoKind::connection_aborted) || e.is_io(IoKind::connection_reset)) continue;
                backoff_until_ = after(now, o_.accept_backoff);
                update_listener(now);
                return;
            }
            // Room is made only for a newcomer that is really there.
            if (full) close(eviction_candidate(now)->token);
            auto c = std::make_unique<Connection>();
            c->stream = std::move(accepted->stream);
            c->token = s_->next_token.fetch_add(1);
            c->accepted_at = now;
            c->line_deadline = after(now, o_.first_line_deadline);
            const std::uint64_t token = c->token;
            const int fd = c->stream.fd();
            Connection& kept = hold(std::move(c));
            set_deadline(kept, kept.line_deadline);
            // The request often came with the handshake: read before waiting.
            if (on_readable(kept, now)) continue;
            if (!s_->poller.add(fd, platform::poll_readable, token)) close(token);
            else kept.polled = true;
        }
    }

    // Reads a connection in the reading stage; true when it left the loop's
    // waiting set (dispatched or closed).
    bool on_readable(Connection& c, std::uint64_t now) {
        switch (read_request(c)) {
            case Progress::done: dispatch(c.token); return true;
            case Progress::close: close(c.token); return true;
            case Progress::waiting: break;
        }
        // Once some bytes came, a pause ends the line as it is.
        if (!c.received.empty()) set_deadline(c, std::min(c.line_deadline, after(now, o_.line_idle)));
        return false;
    }

    void on_ready(std::uint64_t token, std::uint64_t now) {
        const auto it = open_.find(token);
        if (it == open_.end()) return;
        Connection& c = *it->second;
        switch (c.stage) {
            case Stage::reading: (void)on_readable(c, now); return;
            case Stage::sending:
                switch (send_response(c)) {
                    case Progress::waiting: return;
                    case Progress::close: return close(token);
                    case Progress::done: break;
                }
                c.response = std::string();
                if (closable_after_response(c, o_)) return close(token);
                c.stage = Stage::lingering;
                if (!s_->poller.modify(c.stream.fd(), platform::poll_readable, token)) return close(token);
                set_deadline(c, after(now, o_.drain_wait));
                return;
            case Stage::lingering:
                if (drain_request(c, o_) != Progress::waiting) close(token);
                return;
            case Stage::answering: return;
        }
    }

    std::shared_ptr<Shared> s_;
    const ExplorerServerOptions& o_;
    platform::TcpListener& listener_;
    const std::atomic<bool>& stop_;
    std::unordered_map<std::uint64_t, ConnectionPtr> open_;
    std::uint64_t watchers_seen_ = 0;
    std::uint64_t next_deadline_ = UINT64_MAX;
    std::uint64_t backoff_until_ = 0;
    std::uint64_t room_at_ = UINT64_MAX;  // while paused at the cap: when eviction may make room
    bool listening_ = true;
};

}  // namespace

Status serve_explorer(const Config& config, platform::TcpListener& listener, const ExplorerServerOptions& options,
                      const std::atomic<bool>& stop, ExplorerSources sources) {
    auto poller = VOVE_TRY(platform::Poller::create());
    auto shared = std::make_shared<Shared>(config, std::move(sources), options, std::move(poller), listener);
    ServeLoop loop(shared, listener, stop);
    Status served = loop.run();
    loop.finish();
    return served;
}
}  // namespace vove
