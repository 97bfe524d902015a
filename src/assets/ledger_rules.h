#pragma once
// The second-asset and Rurud rules as the ledger calls them: the block rules
// of transfers and of the public sale, the per-transaction rule of the block
// pass, the mempool rules, the marker collectors of the priority classes and
// the assets' step of the folded feature state. (The fee rules of blocks and
// of the mempool live in assets/fee_rules.h.)

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/yov_ledger.h"
#include "assets/yov_records.h"
#include "assets/yov_sale.h"
#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// The balances of the chain whose fold is `features`.
Result<YovBalances> replay_yov_balances(const Config& config, const FeatureState& features);

// The second asset's block rule (transfers, conversions, infusions).
Status check_block_yov(std::span<const Transaction> txs, const ChainBefore& before,
                       const Config& config);
// The public sale's block rule; runs after check_block_yov.
Status check_block_yov_sale(std::span<const Transaction> txs, const ChainBefore& before,
                            const Config& config);

// One transaction of the block pass: updates the running balances and returns
// the YOV fees its transfers and conversions pay in units. `payout` is the
// block's payout address (none for a pool block). `coins` is the UTXO set
// with the block's earlier transactions applied.
Result<u128> check_tx_yov(const Transaction& tx, YovBalances& balances, const CoinView& coins,
                          std::uint32_t height, const Config& config,
                          const std::optional<std::string>& payout);

// Mempool rules at the chain's tip, the pending mempool transactions applied
// first (the transaction itself excluded by txid).
Result<u128> validate_yov_tx_in_context(const Transaction& tx, const ChainState& chain,
                                        const FeatureState& at_tip, std::uint32_t height,
                                        const Config& config);
Status validate_infusion_tx_in_context(const Transaction& tx, const ChainState& chain,
                                       const FeatureState& at_tip, std::uint32_t height,
                                       const Config& config);
// The ZAV atoms a sale purchase must leave to the miner (0 when it buys nothing).
Result<std::uint64_t> validate_yov_sale_buy_in_context(const Transaction& tx,
                                                       const ChainState& chain,
                                                       const FeatureState& at_tip,
                                                       std::uint32_t height,
                                                       const Config& config);

// The assets' part of advancing the fold over a block that passed every rule.
Status advance_asset_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                          const Config& config);

}  // namespace vove
