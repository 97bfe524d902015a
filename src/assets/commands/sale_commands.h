#pragma once
// The transactions of the public sale and of the ZAV/YOV infusion, built
// from the wallet. A purchase and a melt are funded by one address alone,
// which is also the buyer or melter its ZAV input authorises; an infusion
// is funded by the address holding the YOV (wallet/yov_transfer.h).

#include <cstdint>

#include <nlohmann/json.hpp>

#include "assets/infusion_state.h"
#include "config/config.h"
#include "config/units.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/text.h"
#include "wallet/wallet_file.h"

namespace vove {

// One purchase may buy at most 50,000 YOV.
inline constexpr u128 kSaleBuyMaxUnits = static_cast<u128>(50'000) * kYovUnitsPerYov;

// A purchase of whole YOV from `listing`: output 0 pays price plus the
// protocol's fee half to the protocol address, output 1 holds the record,
// then change to the buyer; the miner keeps the other half plus `fee_atoms`.
// Checks in order: "YOV public sale activates at block #{}", the 50,000 YOV
// policy, the price's, "YOV swap protocol fee must be 10 bps", the protocol
// address's, the two overflows, the single-address funding's, "YOV sale
// buyer network mismatch", the money limits, then the mempool's sale rule at
// the next height.
Result<Transaction> build_yov_sale_buy_tx(const WalletFile& wallet, const LoadedChain& chain,
                                          const Config& config, std::uint32_t listing,
                                          u128 amount_units, std::uint64_t fee_atoms);

// What melting `amount_atoms` pays at the chain's tip: the atoms times
// `units_per_zav_atom`. "ZAV melt amount must be non-zero", "ZAV melt payout
// overflow", or the infusion replay's error.
Result<u128> melt_expected_payout(const Config& config, const FeatureState& features,
                                  std::uint64_t amount_atoms);

// A melt: output 0 the record, then change to the melter; the melted atoms
// and the fee go to no output. Checks in order: "ZAV/YOV infusion activates
// at block #{}", the payout's, "ZAV melt payout is below minimum YOV units",
// "ZAV melt target overflow", the funding's, the melter's network, "ZAV melt
// amount exceeds ZAV max supply", the money limit, then the mempool's
// infusion rule at the next height.
Result<Transaction> build_zav_melt_tx(const WalletFile& wallet, const LoadedChain& chain,
                                      const Config& config, std::uint64_t amount_atoms,
                                      u128 min_units, std::uint64_t fee_atoms);

// An infusion of YOV into ZAV from the address holding it. Checks in order:
// the activation, "YOV->ZAV infusion amount must be non-zero", "cannot
// infuse YOV after all ZAV has been melted", the multiple rule, "ZAV
// infusion fee overflow", the source search's, the source's network, "YOV->ZAV
// infusion amount exceeds YOV supply", the money limit, then the mempool's
// infusion rule at the next height.
Result<Transaction> build_yov_infuse_tx(const WalletFile& wallet, const LoadedChain& chain,
                                        const Config& config, u128 amount_units,
                                        std::uint64_t fee_atoms);

// The `zav-yov-infusion` report of `state` at the chain's tip height. "amount
// exceeds MAX_MONEY" when the melted or true maximum ZAV is above the limit.
Result<nlohmann::json> infusion_report(const Config& config, const InfusionState& state,
                                       std::uint32_t tip_height);

}  // namespace vove
