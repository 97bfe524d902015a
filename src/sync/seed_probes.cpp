#include "sync/seed_probes.h"

#include <algorithm>

#include "config/config.h"
#include "ledger/encoding.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
#include "platform/clock.h"
#include "sync/sync_client.h"
#include "util/text.h"

namespace vove {

namespace {

constexpr std::size_t kOfficialSeedCount = 4;

}  // namespace

std::vector<std::string> official_seed_candidates(const Config& config) {
    std::vector<std::string> seeds = config.p2p.official_seeds ? *config.p2p.official_seeds : default_seed_peers(config);
    if (seeds.size() > kOfficialSeedCount) seeds.resize(kOfficialSeedCount);
    return seeds;
}

std::vector<SeedTipRow> probe_seed_tips(const Config& config, std::uint32_t timeout_ms) {
    std::vector<SeedTipRow> rows;
    for (const std::string& addr : official_seed_candidates(config)) {
        if (is_self_addr(config, addr)) continue;
        const auto started = platform::monotonic_now();
        auto version = connect_and_handshake(config, addr, std::chrono::milliseconds(timeout_ms));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::monotonic_now() - started);
        SeedTipRow row{addr, "", 0, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0))};
        if (version) {
            row.tip_hash = std::move(version->tip_hash);
            row.height = version->height;
        }
        rows.push_back(std::move(row));
    }
    sort_seed_tip_rows(rows);
    return rows;
}

void sort_seed_tip_rows(std::vector<SeedTipRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SeedTipRow& a, const SeedTipRow& b) {
        if (a.height != b.height) return a.height > b.height;
        if (a.latency_ms != b.latency_ms) return a.latency_ms < b.latency_ms;
        return a.addr < b.addr;
    });
}

SeedTipSummary summarize_seed_tips(std::span<const SeedTipRow> rows) {
    SeedTipSummary summary;
    for (const SeedTipRow& row : rows) {
        if (row.height != 0) ++summary.responded;
        if (row.height >= summary.best_height) {
            summary.best_height = row.height;
            summary.best_tip_hash = row.tip_hash;
        }
    }
    return summary;
}

SeedTipSummary probe_official_seeds_summary(const Config& config, std::uint32_t timeout_ms) {
    const auto rows = probe_seed_tips(config, timeout_ms);
    return summarize_seed_tips(rows);
}

std::uint32_t seed_probe_timeout_within(const Config& config, std::uint64_t budget_ms, std::uint32_t cap_ms) {
    const std::uint64_t seeds = std::max<std::size_t>(official_seed_candidates(config).size(), 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cap_ms, budget_ms / seeds));
}

bool local_hash_at_height_matches(std::span<const Block> blocks, std::uint32_t height, std::string_view hash) {
    if (is_all_ws(hash) || height >= blocks.size()) return false;
    return hash_to_hex(hash_block_header(blocks[height].header)) == hash;
}

bool local_chain_contains_tip(std::span<const Block> blocks, std::uint32_t height, std::string_view hash) {
    if (height == 0) return true;
    const std::uint32_t tip = blocks.empty() ? 0 : static_cast<std::uint32_t>(blocks.size() - 1);
    if (height > tip) return false;
    if (is_all_ws(hash)) return true;
    return local_hash_at_height_matches(blocks, height, hash);
}

}  // namespace vove
