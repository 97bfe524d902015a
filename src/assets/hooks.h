#pragma once
// The second-asset rules as the composition root calls them: reads of the
// folded state (balances, infusion and sale states), the block rules of
// transfers and of the public sale, the running state of the per-transaction
// pass and of the block template, the mempool rules, and the assets' step of
// the folded feature state. (The fee rules live in assets/fee_rules.h.)

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "assets/infusion_state.h"
#include "assets/yov_chain_state.h"
#include "assets/yov_ledger.h"
#include "assets/yov_records.h"
#include "assets/yov_sale.h"
#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// The YOV units governance locks per address at the fold's tip (taken off
// every read of the ledger, never folded in), or the error that a lock
// exceeds its balance; none while the ledger is closed (tip below the YOV
// activation) or when the fold was started without a locks reader.
Result<YovBalances> governance_locks_at(const ChainParams& params, const FeatureState& features,
                                        const YovBalances& raw);

// The spendable balances at the tip of `features` (locks taken off), or the
// first replay error. Empty while the tip is below the activation height.
Result<YovBalances> replay_yov_balances(const ChainParams& params, const FeatureState& features);
// The units sold per listing at the tip (replay_infusion_state, of
// infusion_state.h, reads the same fold).
Result<YovSaleState> replay_yov_sale_state(const ChainParams& params, const FeatureState& features);

// The ledger at the tip as the rules read it: a view over the fold's raw
// balances with the locks taken off, without copying them. Holds references
// into `features`, which must outlive it.
class YovTipLedger {
public:
    static Result<std::shared_ptr<const YovTipLedger>> at(const ChainParams& params,
                                                          const FeatureState& features);
    const YovLedger& ledger() const { return *reader_; }

private:
    YovTipLedger() = default;
    YovBalances own_;  // the balances when the fold holds none to point at
    YovBalances locks_;
    std::optional<YovBalanceReader> reader_;
};

// The block rules.
Status check_block_yov(std::span<const Transaction> txs, const ChainBefore& before,
                       const ChainParams& params, bool pool_block, const YovPoolFeeSplit& split);
Status check_block_yov_sale(std::span<const Transaction> txs, const ChainBefore& before,
                            const ChainParams& params);

// The assets' part of advancing the fold over a block that passed every rule.
void advance_asset_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                        const ChainParams& params, bool pool_block, const YovPoolFeeSplit& split);

// The second asset's running state over a block's transactions: the ledger
// (a delta over the tip's), and for the template the infusion and sale
// states. Forking is cheap: a fork writes its own layer over the state it
// was forked from, so trying a template candidate copies nothing.
class YovTxPass {
public:
    // The pass over the block at `height` on the tip of `features`: its
    // ledger is the tip's with the HF116 bootstrap when the block is HF116's,
    // as the block rule judges it.
    static Result<YovTxPass> start(const ChainParams& params, const FeatureState& features,
                                   std::uint32_t height, std::optional<std::string> payout);
    YovTxPass fork() const;

    // check_tx_yov on the running ledger.
    Result<u128> check_tx(const Transaction& tx, const CoinView& coins, std::uint32_t height,
                          const ChainParams& params);
    // The template's infusion and sale rules on the running states.
    Status check_infusion(const Transaction& tx, const CoinView& coins, std::uint32_t height,
                          const ChainParams& params);
    Result<std::uint64_t> check_sale(const Transaction& tx, const CoinView& coins,
                                     std::uint32_t height, const ChainParams& params);

    // The running ledger, which the governance rules also lock units in.
    YovLedger& ledger();

    struct Layer;

private:
    YovTxPass() = default;
    std::shared_ptr<const YovTipLedger> tip_;
    mutable std::shared_ptr<Layer> top_;  // a fork gives both sides a fresh top
    std::optional<std::string> payout_;
    InfusionState infusion_;
    YovSaleState sale_;
};

// The pending ledger of the mempool in admission order (each pending
// transaction's transfers, conversions and purchases, then its infusion
// action, with failures ignored and what they applied kept), built at the
// first candidate that carries records and advanced by every admission.
class YovPendingView {
public:
    YovPendingView(const ChainState& chain, const FeatureState& at_tip);
    YovPendingView(YovPendingView&&) noexcept;
    ~YovPendingView();
    void admitted(const Transaction& tx, const ChainParams& params);
    // validate_yov_tx_in_context on the view.
    Result<u128> check(const Transaction& tx, std::uint32_t height, const ChainParams& params);

private:
    Status build(std::uint32_t height, const ChainParams& params);
    void apply(const Transaction& tx, const ChainParams& params);
    const ChainState* chain_;
    const FeatureState* at_tip_;
    bool built_ = false;
    std::uint32_t height_ = 0;
    std::shared_ptr<const YovTipLedger> tip_;
    std::unique_ptr<YovDelta> ledger_;
    InfusionState infusion_;
};

// Mempool rules at the chain's tip, the pending mempool transactions applied
// first (the transaction itself excluded by txid). With a view, the view's
// pending ledger is read instead of replaying the mempool.
Result<u128> validate_yov_tx_in_context(const Transaction& tx, const ChainState& chain,
                                        const FeatureState& at_tip, std::uint32_t height,
                                        const ChainParams& params, YovPendingView* pending = nullptr);
Status validate_infusion_tx_in_context(const Transaction& tx, const ChainState& chain,
                                       const FeatureState& at_tip, std::uint32_t height,
                                       const ChainParams& params);
// The ZAV atoms a sale purchase must leave to the miner (0 when it buys nothing).
Result<std::uint64_t> validate_yov_sale_buy_in_context(const Transaction& tx,
                                                       const ChainState& chain,
                                                       const FeatureState& at_tip,
                                                       std::uint32_t height,
                                                       const ChainParams& params);
// The sale state with the pending purchases that would still pass, taken in
// priority order; `leave_out` skips one transaction by txid.
Result<YovSaleState> yov_sale_state_with_mempool(const ChainParams& params, const ChainState& chain,
                                                 const FeatureState& at_tip,
                                                 const std::optional<Hash32>& leave_out);

}  // namespace vove
