#include "assets/yov_balance.h"

#include <string>

#include "assets/infusion_state.h"
#include "assets/ledger_rules.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"

namespace vove {

// Pending transactions carry no YOV records yet, so only the bootstrap that
// the next block brings changes the chain's balances.
Result<u128> yov_balance_with_mempool(const Config& config, const ChainState& chain,
                                      const FeatureState& features, std::string_view address) {
    if (auto parsed = parse_network_address(address, config.network.address_prefix); !parsed)
        return fail(std::move(parsed).error());
    YovBalances balances = VOVE_TRY(replay_yov_balances(config, features));
    InfusionState state = VOVE_TRY(replay_infusion_state(config, features));
    if (config.network.name == "mainnet" && config.yov.enabled &&
        config.features.yov_native_coin_enabled && chain.blocks.size() == kInfusionActivationHeight) {
        YovBalances bootstrapped = balances;
        if (apply_hf116_bootstrap(config, bootstrapped, state)) balances = std::move(bootstrapped);
    }
    const auto it = balances.find(std::string(address));
    return it == balances.end() ? u128{0} : it->second;
}

}  // namespace vove
