#include "wallet/yov_transfer.h"

#include <limits>

namespace vove {
bool yov_active_for_next_block(const Config& config, const ChainState& chain) {
    const std::uint64_t next_height = std::max<std::uint64_t>(chain.blocks.size(), 1);
    return config.yov.enabled && config.features.yov_native_coin_enabled &&
           next_height >= config.yov.activation_height;
}

Result<Transaction> build_yov_multi_send_tx(const WalletFile&, const ChainState& chain,
                                            const Config& config,
                                            std::span<const YovSendEntry> entries,
                                            std::uint64_t fee_atoms, u128 fee_units,
                                            std::string_view fee_asset_text) {
    if (!yov_active_for_next_block(config, chain))
        return fail(cat("YOV activates at block #", config.yov.activation_height));
    if (entries.empty()) return fail("YOV multi-send requires at least one recipient");
    if (entries.size() > kMaxYovMultiSendEntries)
        return fail(cat("YOV multi-send supports at most ", kMaxYovMultiSendEntries, " entries"));
    const std::string fee_asset = to_ascii_upper(trim_ws(fee_asset_text));
    if (fee_asset != "ZAV" && fee_asset != "YOV") return fail("YOV fee asset must be ZAV or YOV");
    const u128 u128_max = ~u128{0};
    u128 sum = 0;
    for (const YovSendEntry& entry : entries) {
        if (entry.recipient.prefix != config.network.address_prefix)
            return fail("recipient network mismatch");
        if (entry.amount_units == 0) return fail("YOV multi-send amount must be non-zero");
        if (sum > u128_max - entry.amount_units) return fail("YOV multi-send amount overflow");
        sum += entry.amount_units;
    }
    if (fee_asset == "YOV" && sum > u128_max - fee_units) return fail("YOV multi-send fee overflow");
    const u128 marker_atoms = static_cast<u128>(config.yov.marker_output_atoms) * entries.size();
    if (marker_atoms > std::numeric_limits<std::uint64_t>::max())
        return fail("YOV marker atoms overflow");
    if (fee_asset == "ZAV" &&
        static_cast<std::uint64_t>(marker_atoms) > std::numeric_limits<std::uint64_t>::max() - fee_atoms)
        return fail("ZAV fee overflow");
    // Funding, the marker records and their checks against the YOV ledger
    // come with the second asset's balances.
    return fail("YOV transfers are not available in this build");
}

}  // namespace vove
