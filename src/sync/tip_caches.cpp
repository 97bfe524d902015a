#include "sync/tip_caches.h"

#include <optional>
#include <string>

#include "config/chain_params.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "sync/official_tip.h"

namespace vove {

namespace {

struct ValidatedTip {
    std::string network;
    std::string tip_hash;
    std::uint32_t height = 0;
    std::optional<platform::MonotonicInstant> validated_at;
};

struct LivenessGreenlight {
    std::string network;
    std::string tip_hash;
    std::uint32_t local_height = 0;
    std::uint32_t reported_height = 0;
    std::optional<platform::MonotonicInstant> granted_at;
};

template <class Record>
struct Cache {
    explicit Cache(const char* name) : mutex(name) {}
    platform::NamedMutex mutex;
    Record record;
};

Cache<ValidatedTip>& validated_tip_cache() {
    static Cache<ValidatedTip> cache("validated tip");
    return cache;
}

Cache<LivenessGreenlight>& liveness_cache() {
    static Cache<LivenessGreenlight> cache("liveness greenlight");
    return cache;
}

bool within(std::optional<platform::MonotonicInstant> at, std::chrono::nanoseconds limit) {
    return at && platform::monotonic_now() - *at <= limit;
}

}  // namespace

platform::NamedMutex& validated_tip_mutex() { return validated_tip_cache().mutex; }
platform::NamedMutex& liveness_greenlight_mutex() { return liveness_cache().mutex; }

void record_validated_tip(const ChainParams& params, std::span<const Block> blocks) {
    if (!is_public_network(params.network_kind())) return;
    LocalTip tip = local_tip_of(blocks);  // hashed before the lock is taken
    auto& cache = validated_tip_cache();
    auto guard = cache.mutex.lock_unless_poisoned();
    if (!guard) return;
    cache.record = ValidatedTip{params.network.name, std::move(tip.hash), tip.height, platform::monotonic_now()};
}

bool validated_tip_recent(std::string_view network_name, std::span<const Block> blocks) {
    const LocalTip tip = local_tip_of(blocks);
    auto& cache = validated_tip_cache();
    auto guard = cache.mutex.lock_unless_poisoned();
    if (!guard) return false;
    const ValidatedTip& r = cache.record;
    return within(r.validated_at, kValidatedTipFreshFor) && r.network == network_name && r.height == tip.height &&
           r.tip_hash == tip.hash;
}

void record_liveness_greenlight(const ChainParams& params, std::span<const Block> blocks,
                                std::uint32_t reported_height) {
    if (!params.is_testnet()) return;
    LocalTip tip = local_tip_of(blocks);
    if (reported_height <= tip.height) return;
    auto& cache = liveness_cache();
    auto guard = cache.mutex.lock_unless_poisoned();
    if (!guard) return;
    cache.record = LivenessGreenlight{params.network.name, std::move(tip.hash), tip.height, reported_height,
                                      platform::monotonic_now()};
}

bool liveness_greenlight_covers(std::string_view network_name, std::span<const Block> blocks,
                                std::uint32_t reported_height) {
    const LocalTip tip = local_tip_of(blocks);
    auto& cache = liveness_cache();
    auto guard = cache.mutex.lock_unless_poisoned();
    if (!guard) return false;
    const LivenessGreenlight& r = cache.record;
    return within(r.granted_at, kLivenessGreenlightFor) && r.network == network_name &&
           r.local_height == tip.height && r.tip_hash == tip.hash && r.reported_height >= reported_height;
}

}  // namespace vove
