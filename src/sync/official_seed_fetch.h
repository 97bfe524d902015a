#pragma once
// Catch-up strategies that fetch blocks straight from the official seeds
// over the peer protocol, on the caller's thread, one seed at a time:
// - the suffix: the blocks after our tip from up to three seeds, applied as
//   they arrive ("official-suffix-strong");
// - the full chain: one seed's whole chain from genesis, replayed once and
//   adopted when it reaches at least our height ("official-direct-full-chain").
// Every save goes through chain.json's read-modify-write path; the strategy's
// deadline caps every connect and every read.

#include <chrono>
#include <cstdint>
#include <optional>

#include "config/config.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

// One strategy's constants, side by side.
struct SeedFetchConstants {
    std::uint64_t min_budget_ms;                 // the overall budget is max(B, this)
    std::size_t seeds_tried;                     // entries (or probe rows) walked
    std::optional<std::uint32_t> probe_ms;       // seeds ordered by a tip probe, or as listed
    std::chrono::milliseconds connect_cap;       // connect timeout min(remaining, this)
    std::chrono::milliseconds read_timeout;
    std::chrono::milliseconds write_timeout;
    std::optional<std::chrono::milliseconds> seed_window;  // per seed, after the requests
};

inline constexpr SeedFetchConstants kSuffixFetch{0, 3, std::nullopt, std::chrono::milliseconds(3000),
                                                 std::chrono::milliseconds(3200), std::chrono::milliseconds(3500),
                                                 std::chrono::milliseconds(16000)};
inline constexpr SeedFetchConstants kFullChainFetch{20000, 4, 1500, std::chrono::milliseconds(7500),
                                                    std::chrono::milliseconds(18000), std::chrono::milliseconds(5000),
                                                    std::nullopt};
inline constexpr SeedFetchConstants kOverlapFetch{4000, 4, 650, std::chrono::milliseconds(6000),
                                                  std::chrono::milliseconds(8000), std::chrono::milliseconds(2000),
                                                  std::nullopt};

Result<SyncReport> fetch_chain_from_official_seeds(const Config& config, std::uint64_t budget_ms);

// "official-p2p-overlap-snapshot": from each of up to four probed seeds, the
// blocks after our tip and the headers of a window overlapping our chain by
// 512 blocks; the chain is asked from just above the highest shared block,
// backing off below the tip (never below the floor: on mainnet, once our
// chain reaches the checkpoint, the block after it) when a piece is refused
// or changes nothing. The seed's mempool is offered to ours.
Result<SyncReport> fetch_overlap_snapshot_from_official_seeds(const Config& config, std::uint64_t budget_ms);

// d blocks below h, never below the floor and never above h.
std::uint32_t overlap_start(std::uint32_t h, std::uint32_t d, std::uint32_t floor);
Result<SyncReport> fetch_full_chain_from_official_seed(const Config& config, std::uint64_t budget_ms);

}  // namespace vove
