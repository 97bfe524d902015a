#pragma once
// What the explorer-api command serves from: chain.json as it is at each
// request, kept between requests while the file stays the same, and the
// peer overview's counts, probed at most once at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "config/config.h"
#include "explorer/api.h"
#include "platform/mutex.h"
#include "util/error.h"

namespace vove {

// The peer overview's counts, shared by concurrent requests: one probe at a
// time, and a result (or failure) reused for `reuse` after it finished. A
// probe of slow peers takes seconds: only the first probe is waited for by
// every caller; while a later one runs, the others get the previous result
// at once, so a crowd of summary requests never holds the workers for it.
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
    platform::Mutex mutex_;
    platform::CondVar probed_;
    bool probing_ VOVE_GUARDED_BY(mutex_) = false;
    bool have_ VOVE_GUARDED_BY(mutex_) = false;
    std::uint64_t taken_at_ VOVE_GUARDED_BY(mutex_) = 0;
    std::optional<PeerCounts> last_ VOVE_GUARDED_BY(mutex_);
};

// What the explorer-api command serves from: chain.json as it is at each
// request, and the peer overview through a PeerCountsCache.
ExplorerSources default_explorer_sources(const Config& config);

}  // namespace vove
