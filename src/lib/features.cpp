#include "lib/features.h"

#include "assets/fee_rules.h"
#include "assets/fold.h"
#include "assets/hooks.h"
#include "extensions/fee_rules.h"
#include "extensions/fold.h"
#include "extensions/hooks.h"
#include "extensions/zns_marker.h"
#include "pools/block_pass.h"
#include "pools/fold.h"
#include "pools/hooks.h"

// Each feature rule has one line at its place in each list below; the order
// of a list is the order in which every path (block, replay, mempool,
// template) runs it.

namespace vove {

bool carries_name_registration(std::span<const TxOut> outputs, const ChainParams& params) {
    // Asked of every transaction the pool rules meet: the first registration
    // answers, and none is copied.
    bool found = false;
    visit_zns_registrations(outputs, params, [&](const ZnsRegistration&, std::size_t, std::uint64_t) {
        found = true;
        return false;
    });
    return found;
}

namespace {

// What a pool block's YOV fees are split by: the block's PPLNS payout over
// the pool registry and share window of the blocks below it (the pools'
// part of `before`, read before the pools advance over the block).
YovPoolFeeSplit yov_pool_fee_split(const ChainBefore& before, std::span<const Transaction> txs,
                                   const ChainParams& params) {
    return [&before, txs, &params](u128 total) {
        return pool_block_payouts_by_address(params, before.features, txs, total);
    };
}

// The template's own working states over the fold: names, pool actions and
// shares, and the library, as the candidates taken so far left them.
struct TemplateWork {
    PoolTemplateState pools;
    ZnsTemplateNames zns_names;
    LibraryTemplateWork library;
};

// The running state of the per-transaction pass: the second asset's ledger
// with its infusion and sale states, and the governance state, as the
// block's earlier transactions left them. A block pass starts one per block,
// so the template's parts are made only by a template's first candidate:
// the pass stays small enough for the allocator's per-thread cache.
class FeatureTxPass final : public TxPass {
public:
    FeatureTxPass(GovernanceWork governance, YovTxPass yov, std::unique_ptr<TemplateWork> work = nullptr)
        : governance_(std::move(governance)), yov_(std::move(yov)), template_(std::move(work)) {}

    std::unique_ptr<TxPass> clone() const override {
        return std::make_unique<FeatureTxPass>(
            governance_, yov_.fork(), template_ ? std::make_unique<TemplateWork>(*template_) : nullptr);
    }

    Status check(const Transaction& tx, const CoinView& coins, const ChainBefore& before,
                 const ChainParams& params) override {
        VOVE_CHECK(yov_.check_tx(tx, coins, before.height, params));
        VOVE_CHECK(check_tx_governance(tx, governance_, yov_.ledger(), coins, before, params));
        return {};
    }

    // Every feature judges a candidate on its own working state over the
    // fold, so the chain's mempool is not consulted here.
    Status check_candidate(const Transaction& tx, const CoinView& coins, const ChainState&,
                           const ChainBefore& before, const ChainParams& params) override {
        const std::uint32_t height = before.height;
        if (!template_)
            template_ = std::make_unique<TemplateWork>(TemplateWork{
                PoolTemplateState(before.features.get<PoolFold>(), before.blocks, height,
                                  carries_name_registration),
                {},
                {}});
        // Names against the fold and the names of the candidates taken so far.
        VOVE_CHECK(template_->zns_names.check_candidate(tx, before, params));
        // Pool actions and shares against the fold and the candidates taken
        // so far, as the block's pool pass will judge them.
        VOVE_CHECK(template_->pools.check_candidate(tx, coins, params));
        // The second asset on the template's own working ledger, infusion
        // and sale states, so that two purchases that overrun a listing
        // never share a block.
        VOVE_CHECK(yov_.check_tx(tx, coins, height, params));
        VOVE_CHECK(yov_.check_infusion(tx, coins, height, params));
        VOVE_CHECK(yov_.check_sale(tx, coins, height, params));
        VOVE_CHECK(template_->library.check_candidate(tx, coins, before, params));
        VOVE_CHECK(check_tx_governance(tx, governance_, yov_.ledger(), coins, before, params));
        return {};
    }

private:
    // A delta over the fold of the chain before the block, which outlives the pass.
    GovernanceWork governance_;
    YovTxPass yov_;
    std::unique_ptr<TemplateWork> template_;
};

// The features' view of a mempool being admitted into.
class FeaturePendingView final : public PendingView {
public:
    FeaturePendingView(const ChainState& chain, const FeatureState& at_tip)
        : yov(chain, at_tip), pool_shares(chain, at_tip) {}
    void admitted(const Transaction& tx, const ChainParams& params) override {
        yov.admitted(tx, params);
        pool_shares.admitted(tx, params);
    }
    YovPendingView yov;
    PoolPendingShares pool_shares;
};

class Features final : public FeatureHooks {
public:
    void start_fold(FeatureState& state, const Block&) const override {
        state.edit<PoolFold>();
        // Every read of the YOV ledger takes off what governance locks.
        state.edit<AssetFold>().locks = governance_locked_units;
        state.edit<ExtensionFold>();
    }

    Status advance_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                        const ChainParams& params) const override {
        // The extensions first: theirs is the one step that can fail, and it
        // then changes nothing, so a failed advance leaves the whole fold as
        // it was. Then the assets before the pools: a pool block's YOV fees
        // are split over the pools as the blocks below left them.
        VOVE_CHECK(advance_extension_fold(state, block, before, params));
        advance_asset_fold(state, block, before, params, is_pool_block(block.transactions),
                           yov_pool_fee_split(before, block.transactions, params));
        VOVE_CHECK(advance_pool_fold(state, block, before, params));
        return {};
    }

    Status check_block(const Block& block, const ChainBefore& before,
                       const ChainParams& params) const override {
        const std::span<const Transaction> txs = block.transactions;
        VOVE_CHECK(check_block_zns(txs, before, params));
        VOVE_CHECK(check_block_yov(txs, before, params, is_pool_block(txs),
                                   yov_pool_fee_split(before, txs, params)));
        VOVE_CHECK(check_block_yov_sale(txs, before, params));
        // The ledger has checked that the block's parent is the tip of `before`.
        VOVE_CHECK(check_block_pools(txs, before, params, carries_name_registration,
                                     before.blocks.empty() ? nullptr : &block.header.prev_block_hash));
        VOVE_CHECK(check_block_library(block, before, params));
        return {};
    }

    bool is_pool_block(std::span<const Transaction> txs) const override {
        return find_pool_block_marker(txs).has_value();
    }

    Result<std::unique_ptr<TxPass>> start_tx_pass(
        const ChainBefore& before, const ChainParams& params,
        const std::optional<std::string>& payout) const override {
        const GovernanceState* governance = VOVE_TRY(build_governance_state(params, before.features));
        YovTxPass yov = VOVE_TRY(YovTxPass::start(params, before.features, before.height, payout));
        return std::make_unique<FeatureTxPass>(GovernanceWork(*governance), std::move(yov));
    }

    Result<std::uint64_t> melt_burn_atoms(std::span<const TxOut> outputs, std::uint32_t height,
                                          const ChainParams& params) const override {
        return vove::melt_burn_atoms(params, outputs, height);
    }

    Result<std::uint64_t> block_miner_fee(std::span<const TxOut> outputs, std::uint32_t height,
                                          const ChainParams& params) const override {
        const std::uint64_t zns = VOVE_TRY(zns_miner_fee_split(params, outputs, height));
        const std::uint64_t library = VOVE_TRY(library_fee(params, outputs, height));
        const std::uint64_t sale = VOVE_TRY(yov_sale_miner_fee(params, outputs, height));
        return sum_miner_fees(zns, library, sale);
    }

    Status mempool_policy(const Transaction& tx, const ChainParams& params) const override {
        return check_yov_sale_mempool_policy(tx.outputs, params);
    }

    Result<MempoolFeeDemand> mempool_fee_rules(const Transaction& tx, const ChainState& chain,
                                               const FeatureState& at_tip, std::uint32_t height,
                                               const ChainParams& params) const override {
        return mempool_fee_rules_in_view(tx, chain, at_tip, height, params, nullptr);
    }

    std::unique_ptr<PendingView> start_pending_view(const ChainState& chain,
                                                    const FeatureState& at_tip,
                                                    const ChainParams&) const override {
        return std::make_unique<FeaturePendingView>(chain, at_tip);
    }

    Result<MempoolFeeDemand> mempool_fee_rules_in_view(const Transaction& tx,
                                                       const ChainState& chain,
                                                       const FeatureState& at_tip,
                                                       std::uint32_t height, const ChainParams& params,
                                                       PendingView* pending) const override {
        auto* view = dynamic_cast<FeaturePendingView*>(pending);
        VOVE_CHECK(validate_pool_tx_in_context(tx, chain, at_tip, height, params,
                                               carries_name_registration,
                                               view ? &view->pool_shares : nullptr));
        const u128 yov_fee = VOVE_TRY(validate_yov_tx_in_context(tx, chain, at_tip, height, params,
                                                                 view ? &view->yov : nullptr));
        VOVE_CHECK(validate_infusion_tx_in_context(tx, chain, at_tip, height, params));
        const std::uint64_t sale =
            VOVE_TRY(validate_yov_sale_buy_in_context(tx, chain, at_tip, height, params));
        const std::uint64_t zns = VOVE_TRY(zns_miner_fee_split(params, tx.outputs, height));
        const std::uint64_t library = VOVE_TRY(library_fee(params, tx.outputs, height));
        const std::uint64_t miner = VOVE_TRY(sum_miner_fees(zns, library, sale));
        return MempoolFeeDemand{miner, yov_fee != 0};
    }

    Status mempool_context_rules(const Transaction& tx, const ChainState& chain,
                                 const FeatureState& at_tip, std::uint32_t height,
                                 const ChainParams& params) const override {
        VOVE_CHECK(validate_zns_tx_in_context(tx, chain, at_tip, height, params));
        VOVE_CHECK(validate_library_tx_in_context(tx, chain, at_tip, height, params));
        VOVE_CHECK(validate_governance_tx_in_context(tx, chain, at_tip, height, params));
        return {};
    }

    FeatureSignatureOf feature_signatures() const override { return pool_share_signature; }

    std::unique_ptr<PrereadRecords> preread_records(std::span<const Block> blocks,
                                                    const ChainParams& params) const override {
        return preread_zns_records(blocks, params);
    }

    std::uint32_t marker_class(const Transaction& tx, const ChainParams& params) const override {
        const std::string_view prefix = params.network.address_prefix;
        if (has_yov_sale_buy(tx.outputs, prefix)) return 1;
        if (has_infusion_action(tx.outputs, prefix)) return 2;
        if (has_yov_transfer_or_conversion(tx.outputs, prefix)) return 3;
        if (!collect_library_actions(tx.outputs, params).empty()) return 5;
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
