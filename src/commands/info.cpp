#include "commands/info.h"

#include <limits>

#include "assets/yov_amount.h"
#include "config/config.h"
#include "config/fork_heights.h"
#include "ledger/amount.h"
#include "ledger/pow.h"

namespace vove {
namespace {

constexpr std::uint32_t kNoHeight = std::numeric_limits<std::uint32_t>::max();

const char* status_word(bool enabled) { return enabled ? "enabled" : "disabled"; }

bool pools_enabled(const Config& config) {
    return config.pools.enabled && config.features.pooled_mining_enabled;
}

bool yov_enabled(const Config& config) {
    return config.yov.enabled && config.features.yov_native_coin_enabled;
}

Result<std::string> coin_text(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return format_coin_amount(atoms);
}

}  // namespace

nlohmann::json infusion_state_json(const InfusionState& state) {
    return nlohmann::json{
        {"active_infused_yov", format_yov_amount(state.active_infused_yov_units)},
        {"lifetime_infused_yov", format_yov_amount(state.lifetime_infused_yov_units)},
        {"melted_zav", amount_to_display_string(state.melted_zav_atoms)},
        {"true_max_zav", amount_to_display_string(state.true_max_zav_atoms)},
        {"units_per_zav_atom", format_u128(state.units_per_zav_atom)},
        {"yov_per_zav", format_yov_amount(units_per_whole_zav(state))},
    };
}

std::string feature_status_line(const Config& config) {
    return cat("local address mining: create/paste enabled | pooled mining: ",
               status_word(pools_enabled(config)), " at #", config.pools.activation_height,
               " | YOV native coin: ", status_word(yov_enabled(config)), " at #",
               config.yov.activation_height, " | ZNS: ", status_word(config.zns.enabled), " at #",
               config.zns.activation_height, " | Library: ", status_word(config.library.enabled),
               " at #", config.library.activation_height,
               " | Verified Governance: ", status_word(config.verified_governance.enabled),
               " at #", config.verified_governance.activation_height);
}

Result<nlohmann::json> build_info_report(const Config& config, const InfoFigures& f) {
    const std::uint64_t immature =
        f.wallet_total_atoms > f.wallet_spendable_atoms
            ? f.wallet_total_atoms - f.wallet_spendable_atoms
            : 0;
    std::string spendable_text = VOVE_TRY(coin_text(f.wallet_spendable_atoms));
    std::string immature_text = VOVE_TRY(coin_text(immature));
    std::string total_text = VOVE_TRY(coin_text(f.wallet_total_atoms));

    const ForkHeights& forks = fork_heights(config);
    // The next block's height (the tip height plus one, held at the u32 top).
    const std::uint32_t next = f.height == kNoHeight ? kNoHeight : f.height + 1;
    const auto& vg = config.verified_governance;
    const auto text = [](const std::string& s) { return to_valid_utf8(s); };

    nlohmann::json report = nlohmann::json::object();
    report["bestblockhash"] = f.best_block_hash;
    report["chain"] = text(config.network.name);
    report["feature_notice"] = text(feature_status_line(config));
    report["height"] = f.height;
    report["library_activation_height"] = config.library.activation_height;
    report["library_enabled"] = config.library.enabled;
    report["library_posts_count"] = f.library_posts_count;
    report["mempooltx"] = f.mempool_count;
    report["moderators_count"] = f.moderators_count;
    report["next_block_expected_version"] = expected_block_version(config, next);
    report["pools_activation_height"] = config.pools.activation_height;
    report["pools_count"] = f.pools_count;
    report["pools_enabled"] = pools_enabled(config);
    report["pools_protocol_address"] = text(config.pools.protocol_address);
    report["pools_protocol_name"] = text(config.pools.protocol_name);
    report["protocol_epoch_2_activation_height"] = forks.block_version_2;
    report["protocol_epoch_2_active_next_block"] = fork_active(forks.block_version_2, next);
    report["report_cases_count"] = f.report_cases_count;
    report["verified_governance_activation_height"] = vg.activation_height;
    report["verified_governance_active"] = vg.enabled && next >= vg.activation_height;
    report["verified_governance_enabled"] = vg.enabled;
    report["verified_pools_count"] = f.verified_pools_count;
    report["verified_wallets_count"] = f.verified_wallets_count;
    report["wallet_immature_zav"] = std::move(immature_text);
    report["wallet_spendable_zav"] = std::move(spendable_text);
    report["wallet_total_yov"] = format_yov_amount(f.wallet_total_yov_units);
    report["wallet_total_zav"] = std::move(total_text);
    report["yov_activation_height"] = config.yov.activation_height;
    report["yov_conversion_activation_height"] = config.yov.conversion_activation_height;
    report["yov_enabled"] = yov_enabled(config);
    report["yov_protocol_address"] = text(config.yov.protocol_address);
    report["zav_yov_infusion"] = f.infusion;
    report["zav_yov_infusion_activation_height"] = forks.infusion;
    report["zav_yov_infusion_active"] = is_hf116_active(config, next);
    report["zav_yov_sale_reserve_lock_height"] = forks.sale_reserve_lock;
    report["zns_activation_height"] = config.zns.activation_height;
    report["zns_enabled"] = config.zns.enabled;
    report["zns_miner_split_activation_height"] = config.zns.miner_split_activation_height;
    report["zns_protocol_address"] = text(config.zns.protocol_address);
    report["zns_protocol_name"] = text(config.zns.protocol_name);
    return report;
}

}  // namespace vove
