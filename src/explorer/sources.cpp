#include "explorer/sources.h"

#include <memory>

#include "explorer/snapshot_cache.h"
#include "ledger/chain_open.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sync/peer_overview.h"

namespace vove {

using std::chrono::milliseconds;

PeerCountsCache::PeerCountsCache(Probe probe, std::chrono::milliseconds reuse, Clock clock)
    : probe_(std::move(probe)), reuse_ms_(static_cast<std::uint64_t>(reuse.count())), clock_(std::move(clock)) {}

std::optional<PeerCounts> PeerCountsCache::get() {
    platform::MutexGuard lock(mutex_);
    for (;;) {
        if (have_ && (probing_ || clock_() - taken_at_ < reuse_ms_)) return last_;
        if (!probing_) break;
        probed_.wait(lock);
    }
    probing_ = true;
    lock.unlock();
    // A probe that throws counts as failed: callers must never wait on a
    // probe that no one runs any more.
    Result<PeerCounts> counts = fail("peer probe failed");
    try {
        counts = probe_();
    } catch (...) {
    }
    lock.lock();
    probing_ = false;
    last_ = counts ? std::optional<PeerCounts>(*counts) : std::nullopt;
    have_ = true;
    taken_at_ = clock_();
    probed_.notify_all();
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
