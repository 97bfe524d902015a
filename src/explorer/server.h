#pragma once
// The explorer's HTTP server: a listener, an accept loop and one detached
// thread per connection that reads one request line, answers it and closes.
// Bounded everywhere a client could hold the server: the time to send the
// first line, the time a response may take to leave, the number of live
// connection threads, and the bytes drained before closing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "explorer/api.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

struct ExplorerServerOptions {
    // The whole first line must arrive this soon after accept; a client
    // that is slower is closed without an answer.
    std::chrono::milliseconds first_line_deadline{10'000};
    // Once some bytes came, this long without more ends the line as it is.
    std::chrono::milliseconds line_idle{1'000};
    // A response that cannot be sent in this time is dropped.
    std::chrono::milliseconds send_timeout{30'000};
    // After the response: unread request bytes drained before the close,
    // so the kernel does not reset the connection under the response.
    std::chrono::milliseconds drain_wait{1'000};
    std::size_t drain_bytes = 64 * 1024;
    // Live connection threads; at the cap the loop stops accepting and the
    // listen backlog holds new clients.
    std::size_t max_connections = 128;
    // Pause after an accept failure that is not a vanished client (out of
    // descriptors or memory), so the loop does not spin on it.
    std::chrono::milliseconds accept_backoff{100};
};

// Serves connections from `listener` until `stop` is set, then returns once
// every connection thread has finished.
void serve_explorer(const Config& config, platform::TcpListener& listener, const ExplorerServerOptions& options,
                    const std::atomic<bool>& stop, ExplorerSources sources);

// The peer overview's counts, shared by concurrent requests: one probe at a
// time, and a result (or failure) reused for `reuse` after it finished.
class PeerCountsCache {
public:
    using Probe = std::function<Result<PeerCounts>()>;
    using Clock = std::function<std::uint64_t()>;  // milliseconds, monotonic
    PeerCountsCache(Probe probe, std::chrono::milliseconds reuse, Clock clock);
    std::optional<PeerCounts> get();

private:
    Probe probe_;
    std::uint64_t reuse_ms_;
    Clock clock_;
    std::mutex mutex_;  // held across the probe: callers wait for its result
    bool have_ = false;
    std::uint64_t taken_at_ = 0;
    std::optional<PeerCounts> last_;
};

// What the explorer-api command serves from: chain.json as it is at each
// request, and the peer overview through a PeerCountsCache.
ExplorerSources default_explorer_sources(const Config& config);

}  // namespace vove
