// Records of the optional tables when the file leaves them out. Every
// activation height is the u32 maximum: real heights come from the file or
// from a network preset.

#include "config/config.h"
#include "config/units.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::uint32_t kNeverActive = 0xffffffffu;

}  // namespace

YovSettings default_yov_settings() {
    YovSettings s;
    s.enabled = false;
    s.activation_height = kNeverActive;
    s.conversion_activation_height = kNeverActive;
    s.decimals = 18;
    s.total_supply_units = format_u128(kYovTotalSupplyUnits);
    s.protocol_address = "";
    s.marker_output_atoms = 1;
    s.default_fee_units = format_u128(kYovUnitsPerYov / 1000);  // 0.001 YOV
    s.allow_fee_in_yov = false;
    s.bridge_name = "yov.bridge";
    return s;
}

YovSwapSettings default_yov_swap_settings() {
    YovSwapSettings s;
    s.enabled = true;
    s.activation_height = kNeverActive;
    s.marker_output_atoms = 1;
    s.sale_total_units = format_u128(whole_yov_units(85'000'000));
    s.sale_batch_units = format_u128(whole_yov_units(1'000'000));
    s.sale_start_price_atoms_per_yov = 1'000'000;
    s.sale_step_price_atoms_per_yov = 100'000;
    s.protocol_fee_bps = 10;
    return s;
}

PoolsSettings default_pools_settings() {
    PoolsSettings s;
    s.enabled = false;
    s.activation_height = kNeverActive;
    s.protocol_name = "pools.zav";
    s.protocol_address = "";
    s.max_name_chars = 32;
    s.max_name_bytes = 128;
    s.marker_output_atoms = 1;
    s.base_create_atoms = 2'500'000'000;
    s.base_capacity_slots = 8;
    s.capacity_step_atoms = 1'000'000'000;
    s.capacity_step_slots = 8;
    s.max_capacity_slots = 128;
    s.max_active_pools = 1024;
    s.max_commission_bps = 2000;
    s.share_window_blocks = 360;
    s.share_target_bits = "0x1e00ffff";
    s.max_share_txs_per_block = 128;
    s.share_stale_blocks = 6;
    return s;
}

LibrarySettings default_library_settings() {
    LibrarySettings s;
    s.enabled = true;
    s.activation_height = kNeverActive;
    s.marker_output_atoms = 1;
    s.base_post_fee_atoms = 10'000;
    s.byte_fee_atoms = 100;
    s.max_title_bytes = 120;
    s.max_category_bytes = 48;
    s.max_page_bytes = 2048;
    s.max_pages_per_post = 16;
    s.max_comment_bytes = 1024;
    s.max_comment_depth = 16;
    return s;
}

VerifiedGovernanceSettings default_verified_governance_settings() {
    VerifiedGovernanceSettings s;
    s.enabled = true;
    s.activation_height = kNeverActive;
    s.marker_output_atoms = 1;
    s.wallet_bond_units = format_u128(whole_yov_units(10'000));
    s.pool_bond_units = format_u128(whole_yov_units(25'000));
    s.moderator_bond_units = format_u128(whole_yov_units(50'000));
    s.report_bond_units = format_u128(whole_yov_units(100));
    s.appeal_bond_units = format_u128(whole_yov_units(250));
    s.min_lock_blocks = 7200;
    s.max_avatar_bytes = 32'768;
    s.max_display_name_bytes = 48;
    s.max_avatar_ref_bytes = 256;
    s.max_evidence_ref_bytes = 256;
    s.max_active_reports = 4096;
    s.appeal_window_blocks = 7200;
    s.max_initial_slash_bps = 2500;
    return s;
}

}  // namespace vove
