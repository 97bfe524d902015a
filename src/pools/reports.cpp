#include "pools/reports.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "pools/fold.h"
#include "util/text.h"

namespace vove {

nlohmann::json pool_to_json(const ShareWindow& window, const PoolRecord& pool) {
    std::uint64_t miners = 0;
    std::uint64_t shares = 0;
    if (const ShareWindow::Weights* weights = window.pool_weights(pool.pool_id)) {
        miners = weights->size();
        for (const auto& [_, count] : *weights) shares += count;
    }
    const std::uint64_t open = pool.capacity_slots > miners ? pool.capacity_slots - miners : 0;
    return nlohmann::json{{"active_miners", miners},
                          {"capacity_slots", pool.capacity_slots},
                          {"commission_bps", pool.commission_bps},
                          {"commission_percent", commission_percent_text(pool.commission_bps)},
                          {"create_txid", hash_to_hex(pool.create_txid)},
                          {"created_height", pool.created_height},
                          {"manager_address", pool.manager_address},
                          {"name", pool.name},
                          {"open_slots", open},
                          {"pool_id", hash_to_hex(pool.pool_id)},
                          {"recent_shares", shares},
                          {"total_paid_atoms", pool.total_paid_atoms},
                          {"total_paid_zav", amount_to_display_string(pool.total_paid_atoms)}};
}

nlohmann::json pool_scores_json(const ShareWindow& window, const Hash32& pool_id) {
    std::vector<std::pair<std::string_view, std::uint64_t>> scores;
    if (const ShareWindow::Weights* weights = window.pool_weights(pool_id))
        scores.assign(weights->begin(), weights->end());
    // The weights come in address order; a stable sort keeps it among equal counts.
    std::stable_sort(scores.begin(), scores.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [address, count] : scores) out.push_back({{"address", address}, {"shares", count}});
    return out;
}

std::string commission_percent_text(std::uint16_t bps) {
    const unsigned cents = bps % 100u;
    return cat(bps / 100u, '.', cents < 10 ? "0" : "", cents);
}

Result<std::string> normalize_hex_bits(std::string_view text) {
    const std::uint32_t bits = VOVE_TRY(parse_hex_u32(text));
    char out[11];
    std::snprintf(out, sizeof out, "0x%08x", bits);
    return std::string(out);
}

std::string share_target_text(const ChainParams& params) {
    auto text = normalize_hex_bits(params.pools.share_target_bits);
    return text ? std::move(*text) : params.pools.share_target_bits;
}

Result<const PoolRegistry*> folded_pool_registry(const FeatureState& features) {
    const PoolFold& fold = features.get<PoolFold>();
    if (fold.registry_error) return fail(*fold.registry_error);
    return &fold.registry;
}

}  // namespace vove
