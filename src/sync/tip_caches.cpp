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

TipNote<ValidatedTip>& validated_tip_note() {
    static TipNote<ValidatedTip> note("validated tip");
    return note;
}

TipNote<LivenessGreenlight>& liveness_note() {
    static TipNote<LivenessGreenlight> note("liveness greenlight");
    return note;
}

bool within(std::optional<platform::MonotonicInstant> at, std::chrono::nanoseconds limit) {
    return at && platform::monotonic_now() - *at <= limit;
}

}  // namespace

void record_validated_tip(const ChainParams& params, std::span<const Block> blocks) {
    if (!is_public_network(params.network_kind())) return;
    LocalTip tip = local_tip_of(blocks);
    validated_tip_note().replace(
        ValidatedTip{params.network.name, std::move(tip.hash), tip.height, platform::monotonic_now()});
}

bool validated_tip_recent(std::string_view network_name, std::span<const Block> blocks) {
    const LocalTip tip = local_tip_of(blocks);  // hashed before the lock is taken
    return validated_tip_note().holds([&](const ValidatedTip& r) {
        return within(r.validated_at, kValidatedTipFreshFor) && r.network == network_name && r.height == tip.height &&
               r.tip_hash == tip.hash;
    });
}

void record_liveness_greenlight(const ChainParams& params, std::span<const Block> blocks,
                                std::uint32_t reported_height) {
    if (!params.is_testnet()) return;
    LocalTip tip = local_tip_of(blocks);
    if (reported_height <= tip.height) return;
    liveness_note().replace(LivenessGreenlight{params.network.name, std::move(tip.hash), tip.height, reported_height,
                                               platform::monotonic_now()});
}

bool liveness_greenlight_covers(std::string_view network_name, std::span<const Block> blocks,
                                std::uint32_t reported_height) {
    const LocalTip tip = local_tip_of(blocks);
    return liveness_note().holds([&](const LivenessGreenlight& r) {
        return within(r.granted_at, kLivenessGreenlightFor) && r.network == network_name &&
               r.local_height == tip.height && r.tip_hash == tip.hash && r.reported_height >= reported_height;
    });
}

}  // namespace vove
