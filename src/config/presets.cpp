// The public networks fix their hard-fork heights and extension parameters in
// the program: whatever the file says, these values win.

#include "assets/yov_units.h"
#include "config/config.h"
#include "config/network_params.h"
#include "util/text.h"

namespace vove {
namespace {

void apply_testnet(Config& c) {
    c.library.enabled = true;
    c.library.activation_height = 3440;
    c.yov_swap.enabled = true;
    c.yov_swap.activation_height = 3520;
    c.verified_governance.enabled = true;
    c.verified_governance.activation_height = 5000;
}

void apply_mainnet(Config& c) {
    c.zns.activation_height = 1000;
    c.zns.miner_split_activation_height = 8305;
    c.yov.activation_height = 5555;
    c.yov.conversion_activation_height = 8305;

    auto& swap = c.yov_swap;
    swap.enabled = true;
    swap.activation_height = 10720;
    swap.marker_output_atoms = 1;
    swap.sale_total_units = format_u128(whole_yov_units(85'000'000));
    swap.sale_batch_units = format_u128(whole_yov_units(1'000'000));
    swap.sale_start_price_atoms_per_yov = 1'000'000;
    swap.sale_step_price_atoms_per_yov = 100'000;
    swap.protocol_fee_bps = 10;

    c.features.pooled_mining_enabled = true;
    auto& pools = c.pools;
    pools.enabled = true;
    pools.activation_height = 9999;
    pools.protocol_name = "pools.zav";
    pools.protocol_address = std::string(kMainnetPoolsProtocolAddress);
    pools.max_name_chars = 32;
    pools.max_name_bytes = 128;
    pools.marker_output_atoms = 1;
    pools.base_create_atoms = 2'500'000'000;
    pools.capacity_step_atoms = 1'000'000'000;
    pools.base_capacity_slots = 8;
    pools.capacity_step_slots = 8;
    pools.max_capacity_slots = 128;
    pools.max_active_pools = 1024;
    pools.max_commission_bps = 2000;
    pools.share_window_blocks = 360;
    pools.share_target_bits = "0x1e00ffff";
    pools.max_share_txs_per_block = 128;
    pools.share_stale_blocks = 6;

    auto& lib = c.library;
    lib.enabled = true;
    lib.activation_height = 10550;
    lib.marker_output_atoms = 1;
    lib.base_post_fee_atoms = 10'000;
    lib.byte_fee_atoms = 100;
    lib.max_title_bytes = 120;
    lib.max_category_bytes = 48;
    lib.max_page_bytes = 2048;
    lib.max_pages_per_post = 16;
    lib.max_comment_bytes = 1024;
    lib.max_comment_depth = 16;

    auto& gov = c.verified_governance;
    gov.enabled = true;
    gov.activation_height = 21000;
    gov.marker_output_atoms = 1;
    gov.wallet_bond_units = format_u128(whole_yov_units(10'000));
    gov.pool_bond_units = format_u128(whole_yov_units(25'000));
    gov.moderator_bond_units = format_u128(whole_yov_units(50'000));
    gov.report_bond_units = format_u128(whole_yov_units(100));
    gov.appeal_bond_units = format_u128(whole_yov_units(250));
    gov.max_initial_slash_bps = 2500;
}

}  // namespace

void apply_network_presets(Config& config) {
    if (config.network.name == "testnet") {
        apply_testnet(config);
    } else if (config.network.name == "mainnet") {
        apply_mainnet(config);
    }
}

}  // namespace vove
