#include "lib/features.h"

#include "assets/fee_rules.h"
#include "assets/fold.h"
#include "assets/ledger_rules.h"
#include "extensions/fee_rules.h"
#include "extensions/fold.h"
#include "extensions/ledger_rules.h"
#include "pools/block_pass.h"
#include "pools/fold.h"
#include "pools/ledger_rules.h"

// Each feature rule has one line at its place in each list below; the order
// of a list is the order in which every path (block, replay, mempool,
// template) runs it.

namespace vove {
namespace {

// The running state of the per-transaction pass: the second asset's
// balances and the governance state, as the block's earlier transactions
// left them.
class FeatureTxPass final : public TxPass {
public:
    FeatureTxPass(GovernanceWork governance, YovBalances balances,
                  std::optional<std::string> payout, PoolTemplateState pools)
        : governance_(std::move(governance)),
          balances_(std::move(balances)),
          payout_(std::move(payout)),
          pools_(std::move(pools)) {}

    std::unique_ptr<TxPass> clone() const override {
        return std::make_unique<FeatureTxPass>(*this);
    }

    Status check(const Transaction& tx, const CoinView& coins, const ChainBefore& before,
                 const Config& config) override {
        VOVE_CHECK(check_tx_yov(tx, balances_, coins, before.height, config, payout_));
        YovBalanceMap ledger(balances_);
        VOVE_CHECK(check_tx_governance(tx, governance_, ledger, coins, before, config));
        return {};
    }

    Status check_candidate(const Transaction& tx, const CoinView& coins, const ChainState& chain,
                           const ChainBefore& before, const Config& config) override {
        const std::uint32_t height = before.height;
        const FeatureState& features = before.features;
        // Names against the fold and the names of the candidates taken so far.
        VOVE_CHECK(zns_names_.check_candidate(tx, before, config));
        // Pool actions and shares against the fold and the candidates taken
        // so far, as the block's pool pass will judge them.
        VOVE_CHECK(pools_.check_candidate(tx, coins, config));
        // Rules that judge a candidate against the chain. Conflicts between
        // chosen transactions that these cannot see are caught by the
        // whole-block check of the template.
        VOVE_CHECK(check_tx_yov(tx, balances_, coins, height, config, payout_));
        VOVE_CHECK(validate_infusion_tx_in_context(tx, chain, features, height, config));
        if (!collect_yov_sale_buys(tx.outputs, config.network.address_prefix).empty())
            VOVE_CHECK(validate_yov_sale_buy_in_context(tx, chain, features, height, config));
        VOVE_CHECK(validate_library_tx_in_context(tx, chain, features, height, config));
        YovBalanceMap ledger(balances_);
        VOVE_CHECK(check_tx_governance(tx, governance_, ledger, coins, before, config));
        return {};
    }

private:
    // A delta over the fold of the chain before the block, which outlives the pass.
    GovernanceWork governance_;
    YovBalances balances_;
    std::optional<std::string> payout_;
    ZnsTemplateNames zns_names_;
    PoolTemplateState pools_;
};

class Features final : public FeatureHooks {
public:
    void start_fold(FeatureState& state, const Block&) const override {
        state.edit<PoolFold>();
        state.edit<AssetFold>();
        state.edit<ExtensionFold>();
    }

    Status advance_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                        const Config& config) const override {
        VOVE_CHECK(advance_pool_fold(state, block, before, config));
        VOVE_CHECK(advance_asset_fold(state, block, before, config));
        VOVE_CHECK(advance_extension_fold(state, block, before, config));
        return {};
    }

    Status check_block(const Block& block, const ChainBefore& before,
                       const Config& config) const override {
        const std::span<const Transaction> txs = block.transactions;
        VOVE_CHECK(check_block_zns(txs, before, config));
        VOVE_CHECK(check_block_yov(txs, before, config));
        VOVE_CHECK(check_block_yov_sale(txs, before, config));
        VOVE_CHECK(check_block_pools(txs, before, config));
        VOVE_CHECK(check_block_library(block, before, config));
        return {};
    }

    bool is_pool_block(std::span<const Transaction> txs) const override {
        return find_pool_block_marker(txs).has_value();
    }

    Result<std::unique_ptr<TxPass>> start_tx_pass(
        const ChainBefore& before, const Config& config,
        const std::optional<std::string>& payout) const override {
        const GovernanceState* governance = VOVE_TRY(build_governance_state(config, before.features));
        YovBalances balances = VOVE_TRY(replay_yov_balances(config, before.features));
        return std::make_unique<FeatureTxPass>(
            GovernanceWork(*governance), std::move(balances), payout,
            PoolTemplateState(before.features.get<PoolFold>(), before.blocks, before.height));
    }

    Result<std::uint64_t> melt_burn_atoms(std::span<const TxOut> outputs, std::uint32_t height,
                                          const Config& config) const override {
        return vove::melt_burn_atoms(config, outputs, height);
    }

    Result<std::uint64_t> block_miner_fee(std::span<const TxOut> outputs, std::uint32_t height,
                                          const Config& config) const override {
        const std::uint64_t zns = VOVE_TRY(zns_miner_fee_split(config, outputs, height));
        const std::uint64_t library = VOVE_TRY(library_fee(config, outputs, height));
        const std::uint64_t sale = VOVE_TRY(yov_sale_miner_fee(config, outputs, height));
        return sum_miner_fees(zns, library, sale);
    }

    Status mempool_policy(const Transaction& tx, const Config& config) const override {
        return check_yov_sale_mempool_policy(tx.outputs, config);
    }

    Result<MempoolFeeDemand> mempool_fee_rules(const Transaction& tx, const ChainState& chain,
                                               const FeatureState& at_tip, std::uint32_t height,
                                               const Config& config) const override {
        VOVE_CHECK(validate_pool_tx_in_context(tx, chain, at_tip, height, config));
        const u128 yov_fee = VOVE_TRY(validate_yov_tx_in_context(tx, chain, at_tip, height, config));
        VOVE_CHECK(validate_infusion_tx_in_context(tx, chain, at_tip, height, config));
        const std::uint64_t sale =
            VOVE_TRY(validate_yov_sale_buy_in_context(tx, chain, at_tip, height, config));
        const std::uint64_t zns = VOVE_TRY(zns_miner_fee_split(config, tx.outputs, height));
        const std::uint64_t library = VOVE_TRY(library_fee(config, tx.outputs, height));
        const std::uint64_t miner = VOVE_TRY(sum_miner_fees(zns, library, sale));
        return MempoolFeeDemand{miner, yov_fee != 0};
    }

    Status mempool_context_rules(const Transaction& tx, const ChainState& chain,
                                 const FeatureState& at_tip, std::uint32_t height,
                                 const Config& config) const override {
        VOVE_CHECK(validate_zns_tx_in_context(tx, chain, at_tip, height, config));
        VOVE_CHECK(validate_library_tx_in_context(tx, chain, at_tip, height, config));
        VOVE_CHECK(validate_governance_tx_in_context(tx, chain, at_tip, height, config));
        return {};
    }

    std::uint32_t marker_class(const Transaction& tx, const Config& config) const override {
        const std::string_view prefix = config.network.address_prefix;
        if (!collect_yov_sale_buys(tx.outputs, prefix).empty()) return 1;
        if (!collect_infusion_actions(tx.outputs, prefix).empty()) return 2;
        if (!collect_yov_transfers(tx.outputs, prefix).empty() ||
            !collect_yov_conversions(tx.outputs, prefix).empty())
            return 3;
        if (!collect_library_actions(tx.outputs, config).empty()) return 5;
        return 16;
    }

private:
    static Result<std::uint64_t> sum_miner_fees(std::uint64_t zns, std::uint64_t library,
                                                std::uint64_t sale) {
        std::uint64_t total = 0;
        if (__builtin_add_overflow(zns, library, &total) || __builtin_add_overflow(total, sale, &total))
            return fail("extra miner fee overflow");
        return total;
    }
};

}  // namespace

const FeatureHooks& feature_hooks() {
    static const Features features;
    return features;
}

}  // namespace vove
