#pragma once
// The public sale: the protocol account sells YOV for ZAV in numbered
// listings of fixed size and price. A purchase is one sale-buy record in an
// ordinary ZAV transaction that pays price plus half the protocol fee to the
// protocol address and leaves the other half to the miner.

#include <cstdint>
#include <map>
#include <span>

#include "assets/yov_records.h"
#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// Units sold per listing id; an absent id has sold nothing.
using YovSaleState = std::map<std::uint32_t, u128>;

// From the network's sale reserve lock height (mainnet only) the last 42
// listings are closed, so that the HF116 bootstrap reserve stays in the
// protocol account.
inline constexpr std::uint32_t kSaleReserveListings = 42;
// Mempool policy ceilings of one purchase.
inline constexpr u128 kSalePolicyMaxUnits = static_cast<u128>(50'000) * 1'000'000'000'000'000'000ull;
inline constexpr std::uint64_t kSalePolicyMaxMinerFeeAtoms = 500'000'000;

// `yov_swap.enabled`, both YOV switches, and `height` at the sale's activation.
bool is_sale_active(const ChainParams& params, std::uint32_t height);

// Listing sizes and prices from the configured sale; the configuration's
// unit texts are read on every call. Messages: the unit parse's, "YOV sale
// batch size is zero", "too many YOV sale batches", "invalid YOV sale
// listing id", "YOV sale batch overflow", "YOV sale price overflow".
Result<u128> yov_listing_size(const ChainParams& params, std::uint32_t listing, std::uint32_t height);
Result<std::uint64_t> yov_listing_price(const ChainParams& params, std::uint32_t listing);
// The total price of `amount_units` (whole YOV) from a listing. "YOV sale
// amount must be non-zero", "YOV public sale uses whole YOV units only",
// "YOV sale price overflow", "YOV sale price out of range".
Result<std::uint64_t> yov_sale_price(const ChainParams& params, std::uint32_t listing, u128 amount_units);
// Half of the 10 bps protocol fee, rounded up: what the protocol receives on
// top of the price, and again what the miner receives.
std::uint64_t sale_fee_half(std::uint64_t price_atoms);

// The block rule of one transaction's purchases against the running sale
// state; returns the miner's half (0 without a purchase) and counts the
// units as sold. `coins` is the UTXO set the transaction spends from.
Result<std::uint64_t> validate_yov_sale_purchase(std::span<const Collected<YovSaleBuy>> purchases,
                                                 const Transaction& tx, const CoinView& coins,
                                                 YovSaleState& state, std::uint32_t height,
                                                 const ChainParams& params);

// The standing policy on unconfirmed purchases: one per transaction, the
// marker value, at most 50,000 YOV and a miner half of at most 5 ZAV.
Status check_yov_sale_mempool_policy(std::span<const TxOut> outputs, const ChainParams& params);

// Adds a confirmed purchase to the state ("YOV sale sold overflow").
Status add_sold(YovSaleState& state, std::uint32_t listing, u128 units);

}  // namespace vove
