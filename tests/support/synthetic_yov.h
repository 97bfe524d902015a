#pragma once
// Second-asset transactions for synthetic chains (tests, benchmarks, the
// chain generator): marker transactions paid from the synthetic miner's
// coins, whose address is the YOV source or buyer they authorize.

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/records.h"
#include "support/synthetic_chain.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// A purchase of whole YOV from `listing` at the configured price: the
// protocol receives the price and half the protocol fee, the miner the
// other half plus `extra_fee`.
Result<Transaction> synthetic_yov_purchase(const SyntheticChain& chain, const Config& config,
                                           const OutPoint& coin, std::uint32_t listing,
                                           u128 amount_units, std::uint64_t extra_fee);
// A transfer from the miner to `to`; `fee_asset` "YOV" pays `fee_units`
// out of the source's YOV, "ZAV" leaves `zav_fee` atoms only.
Result<Transaction> synthetic_yov_transfer(const SyntheticChain& chain, const Config& config,
                                           const OutPoint& coin, const Address& to,
                                           u128 amount_units, u128 fee_units,
                                           std::string_view fee_asset, std::uint64_t zav_fee);
// A conversion of the miner's YOV to a bridge address.
Result<Transaction> synthetic_yov_conversion(const SyntheticChain& chain, const Config& config,
                                             const OutPoint& coin, std::string_view bridge_address,
                                             u128 amount_units, u128 fee_units,
                                             std::string_view fee_asset, std::uint64_t zav_fee);

}  // namespace vove
