#include "assets/ledger_rules.h"

#include "assets/infusion_state.h"
#include "assets/yov_units.h"

namespace vove {

// The second asset is not enforced yet: its rules pass.

// The ledger of a chain without second-asset records: nothing before the tip
// reaches activation, then the whole supply in the protocol account, less the
// HF116 bootstrap once a mainnet chain holds block 16777.
Result<YovBalances> replay_yov_balances(const Config& config, const FeatureState& features) {
    YovBalances balances;
    const std::uint32_t tip = features.blocks == 0 ? 0 : features.blocks - 1;
    if (!config.yov.enabled || !config.features.yov_native_coin_enabled ||
        tip < config.yov.activation_height)
        return balances;
    balances.emplace(config.yov.protocol_address, kYovTotalSupplyUnits);
    if (config.network.name == "mainnet" && features.blocks > kInfusionActivationHeight) {
        InfusionState bootstrap;
        VOVE_CHECK(apply_hf116_bootstrap(config, balances, bootstrap));
    }
    return balances;
}

Status check_block_yov(std::span<const Transaction>, const ChainBefore&, const Config&) {
    return {};
}

Status check_block_yov_sale(std::span<const Transaction>, const ChainBefore&, const Config&) {
    return {};
}

Result<u128> check_tx_yov(const Transaction&, YovBalances&, const CoinView&, std::uint32_t,
                          const Config&, const std::optional<std::string>&) {
    return u128{0};
}

Result<u128> validate_yov_tx_in_context(const Transaction&, const ChainState&,
                                        const FeatureState&, std::uint32_t, const Config&) {
    return u128{0};
}

Status validate_infusion_tx_in_context(const Transaction&, const ChainState&,
                                       const FeatureState&, std::uint32_t, const Config&) {
    return {};
}

Result<std::uint64_t> validate_yov_sale_buy_in_context(const Transaction&, const ChainState&,
                                                       const FeatureState&, std::uint32_t,
                                                       const Config&) {
    return std::uint64_t{0};
}

Status advance_asset_fold(FeatureState&, const Block&, const ChainBefore&, const Config&) {
    return {};
}

}  // namespace vove
