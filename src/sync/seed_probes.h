#pragma once
// The official seeds' view of the chain: one handshake per seed (the first
// four entries of the default seed list), folded into how many answered, the
// best height and its tip hash; and checks of a reported tip against the
// local chain. Nothing here writes files or changes the chain.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/gate_steps.h"

namespace vove {

struct SeedTipRow {
    std::string addr;      // as listed in the default seed list
    std::string tip_hash;  // from the seed's Version; empty when the handshake failed
    std::uint32_t height = 0;
    std::uint64_t latency_ms = 0;  // connect to end of handshake, failures too
    bool operator==(const SeedTipRow&) const = default;
};

// SeedTipSummary (lib/gate_steps.h): responded counts the rows with a height
// other than 0.

// The seeds probed: the first four of `config.p2p.official_seeds` when it
// is set, else of `default_seed_peers`.
std::vector<std::string> official_seed_candidates(const Config& config);

// One row per seed tried (own addresses skipped, but counted among the
// four), sorted stably: greater height, then smaller latency, then address.
std::vector<SeedTipRow> probe_seed_tips(const Config& config, std::uint32_t timeout_ms);

// Greater height first, then smaller latency, then address (byte order);
// stable.
void sort_seed_tip_rows(std::vector<SeedTipRow>& rows);

// The rows in short. Among the rows of the greatest height the last in
// sorted order supplies the hash.
SeedTipSummary summarize_seed_tips(std::span<const SeedTipRow> rows);
SeedTipSummary probe_official_seeds_summary(const Config& config, std::uint32_t timeout_ms);

// The per-seed timeout, at most `cap_ms`, with which probing every official
// seed one after another ends within `budget_ms`.
std::uint32_t seed_probe_timeout_within(const Config& config, std::uint64_t budget_ms, std::uint32_t cap_ms);

// The local block at `height` has exactly this hash text (untrimmed, lower
// case); false for a blank text or a height past the local tip.
bool local_hash_at_height_matches(std::span<const Block> blocks, std::uint32_t height, std::string_view hash);

// The local chain already holds the reported tip: height 0, or a blank hash
// at a height we have, or the exact hash at that height.
bool local_chain_contains_tip(std::span<const Block> blocks, std::uint32_t height, std::string_view hash);

}  // namespace vove
