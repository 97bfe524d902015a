#pragma once
// The second asset's consensus rules over explicit inputs: a ledger to read
// and write (normally a delta over the chain's balances), the coins a
// transaction spends, the infusion and sale states and the height. The
// ledger's hooks, the mempool and the template call these with their own
// working states.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "assets/infusion_state.h"
#include "assets/yov_chain_state.h"
#include "assets/yov_ledger.h"
#include "assets/yov_sale.h"
#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"

namespace vove {

// The transaction's transfers, conversions and sale purchases, applied to
// `ledger` in that order; returns the YOV fee it pays (the fees of records
// whose fee asset is YOV). `payout` receives those fees (none in pool
// blocks and pending views). Earlier records stay applied when a later one
// fails: callers drop the ledger on failure.
Result<u128> check_tx_yov(const Transaction& tx, YovLedger& ledger, const CoinView& coins,
                          std::uint32_t height, const ChainParams& params,
                          const std::optional<std::string>& payout);

// The transaction's infusion or melt, judged and applied to `ledger` and
// `state`. A melt must burn its atoms on top of the miner fee; `known_fee`
// passes its input-output delta when the caller has it.
Status validate_infusion_tx(const Transaction& tx, YovLedger& ledger, InfusionState& state,
                            const CoinView& coins, std::uint32_t height, const ChainParams& params,
                            std::optional<std::uint64_t> known_fee = std::nullopt);

// The block pass of transfers, conversions and infusions: every transaction
// after the coinbase on one running ledger and infusion state (both dropped
// afterwards), then a pool block's YOV fees split among its members.
// `ledger` reads the chain's balances at the tip (the HF116 bootstrap
// already applied when the block is the bootstrap block); `coins` is the
// UTXO set below the block. The transactions' inputs have been judged by
// the block's own check.
struct YovBlockContext {
    const YovLedger& ledger;
    const InfusionState& infusion;
    const UtxoMap& coins;
    std::uint32_t height;
    bool pool_block;
    const YovPoolFeeSplit& split_pool_fees;
};
Status check_block_yov(std::span<const Transaction> txs, const YovBlockContext& context,
                       const ChainParams& params);

// The sale's block pass: every purchase against the running sale state, so
// that two purchases of one listing in a block are judged together.
Status check_block_yov_sale(std::span<const Transaction> txs, const YovSaleState& sale,
                            const UtxoMap& coins, std::uint32_t height, const ChainParams& params);

// Applies the HF116 bootstrap to a working ledger and infusion state when
// the block at `height` is the first one it covers (the tip just below it).
// A failure is returned for the block rules; pending views ignore it.
Status bootstrap_for_next_block(const ChainParams& params, YovLedger& ledger, InfusionState& state,
                                std::uint32_t height);

}  // namespace vove
