#include "wallet/funding.h"

#include "config/config.h"
#include "wallet/payments.h"

namespace vove {

Result<FundingSource> fund_from_single_address(const WalletFile& wallet, const ChainState& chain,
                                               const Config& config, std::uint64_t target_atoms) {
    if (wallet.keys.empty()) return fail("wallet empty");
    for (const WalletKey& key : wallet_keys_by_preference(wallet)) {
        const Address address = VOVE_TRY(parse_address(key.address));
        if (address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
        const Bytes script = build_p2pkh_script(address);
        auto coins = select_spendable_coins(wallet.keys, chain, config.consensus.coinbase_maturity,
                                            target_atoms, std::span<const std::uint8_t>(script));
        if (coins) return FundingSource{address, std::move(*coins)};
    }
    return fail(std::string(kNoSingleFundingAddress));
}

Result<Transaction> build_funded_tx(std::vector<TxOut> outputs, const FundingSource& source,
                                    std::uint64_t spent_atoms) {
    return build_signed_tx(std::move(outputs), source.coins, source.address, spent_atoms);
}

}  // namespace vove
