#include "explorer/server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>

#include "explorer/http.h"
#include "explorer/snapshot_cache.h"
#include "ledger/storage.h"
#include "platform/files.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "sync/peer_overview.h"
#include "util/text.h"

namespace vove {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kRequestLineLimit = 8192;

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

// The bytes of the request line: up to its line feed, the client's
// shutdown, kRequestLineLimit bytes, or `line_idle` without new bytes. None
// when the client sent nothing usable in time (closed without a word, or
// slower than the deadline), which is answered by a silent close.
Result<std::optional<std::string>> read_request_bytes(platform::TcpStream& stream, const ExplorerServerOptions& o) {
    const std::uint64_t deadline = platform::monotonic_ms() + static_cast<std::uint64_t>(o.first_line_deadline.count());
    std::string received;
    char buffer[kRequestLineLimit];
    while (received.size() < kRequestLineLimit) {
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= deadline) return std::optional<std::string>();
        const auto remaining = static_cast<std::uint64_t>(deadline - now);
        const bool idle_bound = !received.empty() && static_cast<std::uint64_t>(o.line_idle.count()) < remaining;
        const std::uint64_t wait = idle_bound ? static_cast<std::uint64_t>(o.line_idle.count()) : remaining;
        VOVE_CHECK(stream.set_read_timeout(milliseconds(std::max<std::uint64_t>(wait, 1))));
        auto n = stream.read(buffer, kRequestLineLimit - received.size());
        if (!n) {
            if (n.error().is_io(IoKind::timed_out) && idle_bound) return std::optional<std::string>(received);
            if (is_quiet_failure(n.error())) return std::optional<std::string>();
            return std::unexpected(std::move(n).error());
        }
        if (*n == 0) break;
        const std::size_t from = received.size();
        received.append(buffer, *n);
        if (received.find('\n', from) != std::string::npos) break;
    }
    if (received.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(received));
}

// Shuts our side, reads what the client still sends (bounded in bytes and
// time) and closes. Closing with unread bytes in the socket would make the
// kernel reset the connection, which can destroy a response in flight.
void close_gracefully(platform::TcpStream& stream, const ExplorerServerOptions& o) {
    if (stream.shutdown(platform::ShutdownHow::write)) {
        const std::uint64_t deadline = platform::monotonic_ms() + static_cast<std::uint64_t>(o.drain_wait.count());
        std::size_t drained = 0;
        char buffer[4096];
        while (drained < o.drain_bytes) {
            const std::uint64_t now = platform::monotonic_ms();
            if (now >= deadline) break;
            if (!stream.set_read_timeout(milliseconds(deadline - now))) break;
            auto n = stream.read(buffer, std::min(sizeof buffer, o.drain_bytes - drained));
            if (!n || *n == 0) break;
            drained += *n;
        }
    }
    stream.close();
}

void handle_connection(const Config& config, platform::TcpStream stream, const ExplorerServerOptions& o,
                       const ExplorerSources& sources) {
    auto received = read_request_bytes(stream, o);
    if (!received) {
        close_gracefully(stream, o);
        print_stderr_line("explorer api request error: " + received.error().display_chain());
        return;
    }
    if (!*received) {
        stream.close();
        return;
    }
    const std::string response = answer_request(config, **received, sources);
    Status sent = stream.set_write_timeout(o.send_timeout);
    if (sent) sent = stream.write_all(response);
    close_gracefully(stream, o);
    if (!sent && !is_quiet_failure(sent.error()))
        print_stderr_line("explorer api request error: " + sent.error().display_chain());
}

// Live connection threads, shared with the threads themselves.
struct ConnectionCount {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t live = 0;
};

}  // namespace

void serve_explorer(const Config& config, platform::TcpListener& listener, const ExplorerServerOptions& options,
                    const std::atomic<bool>& stop, ExplorerSources sources) {
    const auto count = std::make_shared<ConnectionCount>();
    const auto shared_config = std::make_shared<const Config>(config);
    const auto shared_sources = std::make_shared<const ExplorerSources>(std::move(sources));
    const auto poll = milliseconds(250);
    while (!stop.load()) {
        {
            std::unique_lock lock(count->mutex);
            if (!count->changed.wait_for(lock, poll, [&] { return count->live < options.max_connections; }))
                continue;
        }
        auto accepted = listener.accept_within(poll);
        if (!accepted) {
            const Error& e = accepted.error();
            if (e.is_io(IoKind::timed_out) || e.is_io(IoKind::would_block)) continue;
            print_stderr_line("explorer api accept error: " + e.display());
            // A client that vanished before accept is retried at once; out of
            // descriptors or memory would fail again at once.
            if (!e.is_io(IoKind::connection_aborted) && !e.is_io(IoKind::connection_reset))
                platform::sleep_ms(static_cast<std::uint64_t>(options.accept_backoff.count()));
            continue;
        }
        {
            std::lock_guard lock(count->mutex);
            ++count->live;
        }
        auto stream = std::make_shared<platform::TcpStream>(std::move(accepted->stream));
        const bool started = platform::spawn_detached([count, shared_config, shared_sources, stream, options] {
            try {
                handle_connection(*shared_config, std::move(*stream), options, *shared_sources);
            } catch (const std::exception& e) {
                print_stderr_line(cat("explorer api request error: ", e.what()));
            } catch (...) {
                print_stderr_line("explorer api request error: unknown failure");
            }
            std::lock_guard lock(count->mutex);
            --count->live;
            count->changed.notify_all();
        });
        if (!started) {
            // No thread to serve it: drop this client, keep serving others.
            stream->close();
            std::lock_guard lock(count->mutex);
            --count->live;
        }
    }
    std::unique_lock lock(count->mutex);
    count->changed.wait(lock, [&] { return count->live == 0; });
}

PeerCountsCache::PeerCountsCache(Probe probe, std::chrono::milliseconds reuse, Clock clock)
    : probe_(std::move(probe)), reuse_ms_(static_cast<std::uint64_t>(reuse.count())), clock_(std::move(clock)) {}

std::optional<PeerCounts> PeerCountsCache::get() {
    std::lock_guard lock(mutex_);
    if (have_ && clock_() - taken_at_ < reuse_ms_) return last_;
    auto counts = probe_();
    last_ = counts ? std::optional<PeerCounts>(*counts) : std::nullopt;
    have_ = true;
    taken_at_ = clock_();
    return last_;
}

ExplorerSources default_explorer_sources(const Config& config) {
    ExplorerSources sources;
    // One kept chain for the whole server: a request whose chain.json is the
    // one already loaded costs a stat, not a replay; the index built over a
    // chain serves every request that sees it.
    using ChainCache = SnapshotCache<platform::FileIdentity, ExplorerChain>;
    const auto chain_path = storage_paths(config).chain;
    auto cache = std::make_shared<ChainCache>(
        [chain_path] { return platform::file_identity(chain_path); },
        [config](const std::shared_ptr<const ExplorerChain>& previous) -> Result<ChainCache::Loaded> {
            // Blocks appended to the kept chain are replayed alone.
            StoredChain stored = VOVE_TRY(previous ? open_stored_chain_after(config, feature_hooks(), previous->loaded())
                                                   : open_stored_chain(config, feature_hooks()));
            auto chain = std::make_shared<const ExplorerChain>(
                std::make_shared<const LoadedChain>(std::move(stored.loaded)), config);
            return ChainCache::Loaded{std::move(chain), stored.identity};
        });
    sources.chain = [cache] { return cache->get(); };
    auto peers = std::make_shared<PeerCountsCache>(
        [config]() -> Result<PeerCounts> {
            const PeerOverview overview = VOVE_TRY(build_peer_overview(config));
            return PeerCounts{overview.known_peers, overview.reachable_peers};
        },
        milliseconds(5'000), [] { return platform::monotonic_ms(); });
    sources.peers = [peers] { return peers->get(); };
    return sources;
}

}  // namespace vove
