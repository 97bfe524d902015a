#pragma once
// The node summary of the info command and the one-line activation summary
// that init prints as well.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/infusion_state.h"
#include "config/config.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// "local address mining: create/paste enabled | pooled mining: enabled at #0 | ..."
// without a line break.
std::string feature_status_line(const Config& config);

// The infusion state as the report shows it: six text values.
nlohmann::json infusion_state_json(const InfusionState& state);

// The chain, wallet and feature figures the report shows; everything else
// comes from the configuration.
struct InfoFigures {
    std::uint32_t height = 0;
    std::string best_block_hash;
    std::uint64_t mempool_count = 0;
    std::uint64_t wallet_spendable_atoms = 0;
    std::uint64_t wallet_total_atoms = 0;
    u128 wallet_total_yov_units = 0;
    nlohmann::json infusion;  // infusion_state_json, or null when it could not be rebuilt
    std::uint64_t pools_count = 0;
    std::uint64_t library_posts_count = 0;
    std::uint64_t moderators_count = 0;
    std::uint64_t report_cases_count = 0;
    std::uint64_t verified_pools_count = 0;
    std::uint64_t verified_wallets_count = 0;
};

// The forty-key report object. Fails with "amount exceeds MAX_MONEY" when a
// wallet figure is above the coin cap (spendable, then immature, then total).
Result<nlohmann::json> build_info_report(const Config& config, const InfoFigures& figures);

}  // namespace vove
