#pragma once
// The explorer's HTTP server. One loop thread accepts and reads: it waits on
// the listener and on every connection whose request line is still coming,
// so an idle or slow client costs a descriptor and a buffer, never a thread.
// A complete request goes to a pool of reused worker threads that answer it;
// a response that does not fit the socket at once, and the wait for the
// client's close after it, go back to the loop. Idle workers watch the
// listener too, and the one woken for a newcomer answers it itself when its
// request follows within request_wait (one thread, no hand-over); a
// newcomer that is slower goes to the loop. Neither the loop nor a worker
// ever waits on one client while another is ready: a worker waiting on its
// newcomer has left the listener to the others and to the loop.
//
// Bounded everywhere a client could hold the server: the time to send the
// request line, the time a response may take to leave, the bytes drained
// before closing, and the number of connections. At that cap the connection
// that has done least is closed to make room for the newcomer (one that has
// sent nothing, oldest first), so a crowd of idle or dripping clients never
// keeps an honest one waiting. Nothing is counted per client address: behind
// a reverse proxy every client has the same one.
//
// What it serves comes from the ExplorerSources it is handed (the explorer
// command's own: explorer/sources.h); the server knows only connections.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "config/config.h"
#include "explorer/api.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

struct ExplorerServerOptions {
    // The whole first line must arrive this soon after accept; a client
    // that is slower is closed without an answer.
    std::chrono::milliseconds first_line_deadline{5'000};
    // Once some bytes came, this long without more ends the line as it is.
    std::chrono::milliseconds line_idle{1'000};
    // A response that cannot be sent in this time is dropped.
    std::chrono::milliseconds send_timeout{30'000};
    // After the response: unread request bytes drained before the close,
    // so the kernel does not reset the connection under the response.
    std::chrono::milliseconds drain_wait{1'000};
    std::size_t drain_bytes = 64 * 1024;
    // Open connections, in every stage; also the most worker threads.
    std::size_t max_connections = 128;
    // At that cap a connection younger than this is not closed for a
    // newcomer (its request may be on its way); the newcomer waits in the
    // backlog instead. An honest request follows its handshake at once, and
    // a short grace keeps a connection flood from filling the backlog: at
    // the cap, up to max_connections / eviction_grace accepts a second.
    std::chrono::milliseconds eviction_grace{5};
    // A worker that took a newcomer before its request came waits this
    // long for it, then hands the connection to the loop. A request follows
    // its handshake at once, and the hand-over costs two more wake-ups; the
    // wait holds only that worker, which meanwhile leaves the listener to
    // the others.
    std::chrono::milliseconds request_wait{2};
    // A worker with nothing to do this long ends.
    std::chrono::milliseconds worker_idle{30'000};
    // Pause after an accept failure that is not a vanished client (out of
    // descriptors or memory), so the loop does not spin on it.
    std::chrono::milliseconds accept_backoff{100};
};

// Serves connections from `listener` until `stop` is set, then returns once
// every connection has been closed and every worker has ended. Fails only
// when the loop cannot be set up.
Status serve_explorer(const Config& config, platform::TcpListener& listener, const ExplorerServerOptions& options,
                      const std::atomic<bool>& stop, ExplorerSources sources);
}  // namespace vove
