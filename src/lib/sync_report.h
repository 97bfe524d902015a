#pragma once
// The report every synchronisation, catch-up and mining-gate step returns:
// who answered, what failed, how high others' chains reach, what changed in
// the local chain and mempool, and the local tip when the step finished.
// Steps that run other steps fold their reports; the fold rules live here so
// that every caller (sync passes, official catch-up, the miner's gates)
// applies the same ones.

#include <cstdint>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

struct SyncReport {
    std::uint64_t peers_contacted = 0;
    std::uint64_t peer_errors = 0;
    std::uint32_t best_peer_height = 0;
    std::uint64_t chains_adopted = 0;
    std::uint64_t blocks_connected = 0;
    std::uint64_t txs_accepted = 0;
    std::uint32_t height = 0;
    std::string tip_hash{};  // 64 lowercase hex digits once finished; empty before

    bool operator==(const SyncReport&) const = default;
};

// Folds `other` into `report`: counters add (saturating), the greater best
// peer height, and the tip of the higher report; at equal heights a
// non-blank incoming hash wins, a blank one keeps ours.
void merge_sync_report(SyncReport& report, SyncReport other);

// Folds the report of a step that ran on top of `report`'s work (a guard's
// sync step): counters add (saturating), the greater best peer height, and
// the step's tip taken whatever its height, since the step ended later.
void absorb_step_report(SyncReport& report, SyncReport step);

// Stamps the stored chain's tip into the report (height, tip hash text); the
// loader's error when chain.json cannot be loaded fast or in full.
Result<SyncReport> finish_sync_report(const Config& config, SyncReport report);

// Adds `n` to a report counter, stopping at the largest u64.
constexpr void add_count(std::uint64_t& counter, std::uint64_t n = 1) {
    counter = counter > UINT64_MAX - n ? UINT64_MAX : counter + n;
}

}  // namespace vove
