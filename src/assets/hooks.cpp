#include "assets/hooks.h"

#include <algorithm>
#include <unordered_set>

#include "assets/fold.h"
#include "assets/yov_rules.h"
#include "config/fork_heights.h"
#include "ledger/encoding.h"

namespace vove {
namespace {

// The state of `blocks` blocks without second-asset records: what a fold
// that has taken in no block reads as (a genesis-only chain, or a state
// made by hand), with the HF116 bootstrap once it holds mainnet's HF116 block.
YovChainState recordless_chain_state(const ChainParams& params, std::uint32_t blocks) {
    YovChainState state = initial_yov_chain_state(params);
    if (params.is_mainnet() && blocks > kMainnetForkHeights.infusion)
        advance_yov_chain_state(state, Block{}, kMainnetForkHeights.infusion, params, false, {});
    return state;
}

// The fold's second-asset state (an unstarted fold's made in `scratch`).
const YovChainState& chain_state_of(const FeatureState& features, const ChainParams& params,
                                    YovChainState& scratch) {
    const AssetFold& fold = features.get<AssetFold>();
    if (fold.started) return fold.yov;
    scratch = recordless_chain_state(params, features.blocks);
    return scratch;
}

bool has_ledger_records(std::span<const TxOut> outputs, std::string_view prefix) {
    return has_yov_transfer_or_conversion(outputs, prefix) || has_yov_sale_buy(outputs, prefix);
}

}  // namespace

Result<YovBalances> governance_locks_at(const ChainParams& params, const FeatureState& features,
                                        const YovBalances& raw) {
    // A closed ledger reads empty, locks or not.
    const YovLocksReader read = features.get<AssetFold>().locks;
    if (read == nullptr || !yov_ledger_open(params, features.blocks)) return YovBalances{};
    return read(raw, params, features);
}

Result<YovBalances> replay_yov_balances(const ChainParams& params, const FeatureState& features) {
    YovChainState scratch;
    const YovChainState& state = chain_state_of(features, params, scratch);
    YovBalances balances = VOVE_TRY(raw_balances_of(state, params, features.blocks));
    const YovBalances locks = VOVE_TRY(governance_locks_at(params, features, balances));
    for (const auto& [address, units] : locks) balances[address] -= units;
    return balances;
}

Result<InfusionState> replay_infusion_state(const ChainParams& params, const FeatureState& features) {
    YovChainState scratch;
    return infusion_state_of(chain_state_of(features, params, scratch));
}

Result<YovSaleState> replay_yov_sale_state(const ChainParams& params, const FeatureState& features) {
    YovChainState scratch;
    return sale_state_of(chain_state_of(features, params, scratch), params);
}

Result<std::shared_ptr<const YovTipLedger>> YovTipLedger::at(const ChainParams& params,
                                                              const FeatureState& features) {
    std::shared_ptr<YovTipLedger> tip(new YovTipLedger());
    const AssetFold& fold = features.get<AssetFold>();
    const YovBalances* raw = &tip->own_;
    if (yov_ledger_open(params, features.blocks)) {
        if (fold.started) {
            if (fold.yov.ledger_error) return std::unexpected(*fold.yov.ledger_error);
            raw = &fold.yov.balances;
        } else {
            YovChainState recordless = recordless_chain_state(params, features.blocks);
            if (recordless.ledger_error) return std::unexpected(*recordless.ledger_error);
            tip->own_ = std::move(recordless.balances);
        }
    }
    tip->locks_ = VOVE_TRY(governance_locks_at(params, features, *raw));
    tip->reader_.emplace(*raw, tip->locks_.empty() ? nullptr : &tip->locks_);
    return std::shared_ptr<const YovTipLedger>(std::move(tip));
}

Status check_block_yov(std::span<const Transaction> txs, const ChainBefore& before,
                       const ChainParams& params, bool pool_block, const YovPoolFeeSplit& split) {
    const auto tip = VOVE_TRY(YovTipLedger::at(params, before.features));
    InfusionState infusion = VOVE_TRY(replay_infusion_state(params, before.features));
    // The HF116 block is judged on the bootstrapped ledger.
    YovDelta ledger(tip->ledger());
    VOVE_CHECK(bootstrap_for_next_block(params, ledger, infusion, before.height));
    return check_block_yov(txs,
                           YovBlockContext{ledger, infusion, before.utxos, before.height, pool_block, split},
                           params);
}

Status check_block_yov_sale(std::span<const Transaction> txs, const ChainBefore& before,
                            const ChainParams& params) {
    const YovSaleState sale = VOVE_TRY(replay_yov_sale_state(params, before.features));
    return check_block_yov_sale(txs, sale, before.utxos, before.height, params);
}

void advance_asset_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                        const ChainParams& params, bool pool_block, const YovPoolFeeSplit& split) {
    AssetFold& fold = state.edit<AssetFold>();
    if (!fold.started) {
        fold.yov = initial_yov_chain_state(params);
        fold.started = true;
    }
    advance_yov_chain_state(fold.yov, block, before.height, params, pool_block, split);
}

// ---- The running state of the block pass and of the template. ----

struct YovTxPass::Layer final : YovLedger {
    Layer(std::shared_ptr<const Layer> below, const YovLedger* root_ledger)
        : parent(std::move(below)), root(root_ledger), depth(parent ? parent->depth + 1 : 0) {}

    u128 balance(std::string_view key) const override {
        const std::string k(key);
        for (const Layer* layer = this; layer != nullptr; layer = layer->parent.get()) {
            if (const auto it = layer->changes.find(k); it != layer->changes.end()) return it->second;
        }
        return root->balance(key);
    }
    void set_balance(std::string_view key, u128 units) override { changes[std::string(key)] = units; }

    std::shared_ptr<const Layer> parent;
    const YovLedger* root;
    unsigned depth;
    YovBalances changes;
};

namespace {

// Past this many layers a fork merges them into one, so reads stay short
// however many candidates a template keeps.
constexpr unsigned kMaxLayers = 32;

}  // namespace

Result<YovTxPass> YovTxPass::start(const ChainParams& params, const FeatureState& features,
                                   std::uint32_t height, std::optional<std::string> payout) {
    YovTxPass pass;
    pass.tip_ = VOVE_TRY(YovTipLedger::at(params, features));
    pass.top_ = std::make_shared<Layer>(nullptr, &pass.tip_->ledger());
    pass.payout_ = std::move(payout);
    pass.infusion_ = VOVE_TRY(replay_infusion_state(params, features));
    pass.sale_ = VOVE_TRY(replay_yov_sale_state(params, features));
    VOVE_CHECK(bootstrap_for_next_block(params, *pass.top_, pass.infusion_, height));
    return pass;
}

YovTxPass YovTxPass::fork() const {
    std::shared_ptr<const Layer> frozen = top_;
    if (top_->depth >= kMaxLayers) {
        auto merged = std::make_shared<Layer>(nullptr, top_->root);
        std::vector<const Layer*> chain;
        for (const Layer* l = top_.get(); l != nullptr; l = l->parent.get()) chain.push_back(l);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            for (const auto& [key, units] : (*it)->changes) merged->changes[key] = units;
        frozen = std::move(merged);
    }
    // Neither side writes into the shared layers again: each gets its own.
    YovTxPass copy = *this;
    copy.top_ = std::make_shared<Layer>(frozen, frozen->root);
    top_ = std::make_shared<Layer>(frozen, frozen->root);
    return copy;
}

YovLedger& YovTxPass::ledger() { return *top_; }

Result<u128> YovTxPass::check_tx(const Transaction& tx, const CoinView& coins, std::uint32_t height,
                                 const ChainParams& params) {
    return check_tx_yov(tx, *top_, coins, height, params, payout_);
}

Status YovTxPass::check_infusion(const Transaction& tx, const CoinView& coins, std::uint32_t height,
                                 const ChainParams& params) {
    return validate_infusion_tx(tx, *top_, infusion_, coins, height, params);
}

Result<std::uint64_t> YovTxPass::check_sale(const Transaction& tx, const CoinView& coins,
                                            std::uint32_t height, const ChainParams& params) {
    if (!has_yov_sale_buy(tx.outputs, params.network.address_prefix)) return std::uint64_t{0};
    const auto buys = collect_yov_sale_buys(tx.outputs, params.network.address_prefix);
    return validate_yov_sale_purchase(buys, tx, coins, sale_, height, params);
}

// ---- Mempool rules. ----

YovPendingView::YovPendingView(const ChainState& chain, const FeatureState& at_tip)
    : chain_(&chain), at_tip_(&at_tip) {}
YovPendingView::YovPendingView(YovPendingView&&) noexcept = default;
YovPendingView::~YovPendingView() = default;

Status YovPendingView::build(std::uint32_t height, const ChainParams& params) {
    tip_ = VOVE_TRY(YovTipLedger::at(params, *at_tip_));
    infusion_ = VOVE_TRY(replay_infusion_state(params, *at_tip_));
    ledger_ = std::make_unique<YovDelta>(tip_->ledger());
    height_ = height;
    (void)bootstrap_for_next_block(params, *ledger_, infusion_, height);
    for (const Transaction& pending : chain_->mempool) apply(pending, params);
    built_ = true;
    return {};
}

void YovPendingView::apply(const Transaction& tx, const ChainParams& params) {
    const std::string_view prefix = params.network.address_prefix;
    if (!has_ledger_records(tx.outputs, prefix) && !has_infusion_action(tx.outputs, prefix)) return;
    const UtxoMapView coins(chain_->utxos);
    if (check_tx_yov(tx, *ledger_, coins, height_, params, std::nullopt))
        (void)validate_infusion_tx(tx, *ledger_, infusion_, coins, height_, params);
}

void YovPendingView::admitted(const Transaction& tx, const ChainParams& params) {
    // Not built yet: a later build reads the whole mempool, this one included.
    if (built_) apply(tx, params);
}

Result<u128> YovPendingView::check(const Transaction& tx, std::uint32_t height,
                                   const ChainParams& params) {
    if (!built_) {
        // The replays' errors fail every candidate; one without records needs no view.
        VOVE_TRY(YovTipLedger::at(params, *at_tip_));
        VOVE_TRY(replay_infusion_state(params, *at_tip_));
        if (!has_ledger_records(tx.outputs, params.network.address_prefix)) return u128{0};
        VOVE_CHECK(build(height, params));
    }
    if (!has_ledger_records(tx.outputs, params.network.address_prefix)) return u128{0};
    // The candidate is not in the mempool (admission refuses duplicates
    // first), so nothing needs leaving out.
    YovDelta trial(*ledger_);
    return check_tx_yov(tx, trial, UtxoMapView(chain_->utxos), height, params, std::nullopt);
}

Result<u128> validate_yov_tx_in_context(const Transaction& tx, const ChainState& chain,
                                        const FeatureState& at_tip, std::uint32_t height,
                                        const ChainParams& params, YovPendingView* pending) {
    if (pending) return pending->check(tx, height, params);
    const auto tip = VOVE_TRY(YovTipLedger::at(params, at_tip));
    InfusionState infusion = VOVE_TRY(replay_infusion_state(params, at_tip));
    const std::string_view prefix = params.network.address_prefix;
    // Without records the transaction pays no YOV fee, whatever is pending.
    if (!has_ledger_records(tx.outputs, prefix)) return u128{0};
    YovDelta ledger(tip->ledger());
    (void)bootstrap_for_next_block(params, ledger, infusion, height);
    const UtxoMapView coins(chain.utxos);
    const Hash32 txid = compute_txid(tx);
    for (const Transaction& pending : chain.mempool) {
        // Only records move the ledger; a pending failure keeps what it applied.
        if (!has_ledger_records(pending.outputs, prefix) && !has_infusion_action(pending.outputs, prefix))
            continue;
        if (compute_txid(pending) == txid) continue;
        if (check_tx_yov(pending, ledger, coins, height, params, std::nullopt))
            (void)validate_infusion_tx(pending, ledger, infusion, coins, height, params);
    }
    return check_tx_yov(tx, ledger, coins, height, params, std::nullopt);
}

namespace {

// The pending transactions carrying any second-asset record, in priority
// order (class, then txid), with their txids.
std::vector<std::pair<const Transaction*, Hash32>> pending_in_priority_order(
    const ChainState& chain, const ChainParams& params, bool (*carries)(std::span<const TxOut>, std::string_view)) {
    const std::string_view prefix = params.network.address_prefix;
    struct Entry {
        std::uint32_t cls;
        Hash32 txid;
        const Transaction* tx;
    };
    std::vector<Entry> entries;
    for (const Transaction& pending : chain.mempool) {
        if (!carries(pending.outputs, prefix)) continue;
        const std::uint32_t cls = has_yov_sale_buy(pending.outputs, prefix)   ? 1
                                  : has_infusion_action(pending.outputs, prefix) ? 2
                                                                                 : 3;
        entries.push_back({cls, compute_txid(pending), &pending});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.cls != b.cls ? a.cls < b.cls : hash_to_hex(a.txid) < hash_to_hex(b.txid);
    });
    std::vector<std::pair<const Transaction*, Hash32>> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.emplace_back(e.tx, e.txid);
    return out;
}

bool carries_any_record(std::span<const TxOut> outputs, std::string_view prefix) {
    return has_ledger_records(outputs, prefix) || has_infusion_action(outputs, prefix);
}

bool carries_purchase(std::span<const TxOut> outputs, std::string_view prefix) {
    return has_yov_sale_buy(outputs, prefix);
}

}  // namespace

Status validate_infusion_tx_in_context(const Transaction& tx, const ChainState& chain,
                                       const FeatureState& at_tip, std::uint32_t height,
                                       const ChainParams& params) {
    const auto tip = VOVE_TRY(YovTipLedger::at(params, at_tip));
    InfusionState infusion = VOVE_TRY(replay_infusion_state(params, at_tip));
    if (!has_infusion_action(tx.outputs, params.network.address_prefix)) return {};
    YovDelta ledger(tip->ledger());
    (void)bootstrap_for_next_block(params, ledger, infusion, height);
    // Pending transactions spend only confirmed coins, none of them twice,
    // so those without records cannot change what this one is judged on.
    UtxoOverlay coins(chain.utxos);
    const Hash32 txid = compute_txid(tx);
    for (const auto& [pending, pending_txid] : pending_in_priority_order(chain, params, carries_any_record)) {
        if (pending_txid == txid) continue;
        if (!check_tx_yov(*pending, ledger, coins, height, params, std::nullopt)) continue;
        (void)validate_infusion_tx(*pending, ledger, infusion, coins, height, params);
        (void)coins.apply(*pending, height, false, &pending_txid);
    }
    return validate_infusion_tx(tx, ledger, infusion, coins, height, params);
}

Result<YovSaleState> yov_sale_state_with_mempool(const ChainParams& params, const ChainState& chain,
                                                 const FeatureState& at_tip,
                                                 const std::optional<Hash32>& leave_out) {
    YovSaleState state = VOVE_TRY(replay_yov_sale_state(params, at_tip));
    const auto height = static_cast<std::uint32_t>(std::max<std::size_t>(chain.blocks.size(), 1));
    const std::string_view prefix = params.network.address_prefix;
    std::unordered_set<OutPoint, OutPointHasher> taken;
    const UtxoMapView coins(chain.utxos);
    for (const auto& [pending, txid] : pending_in_priority_order(chain, params, carries_purchase)) {
        if (leave_out && txid == *leave_out) continue;
        const bool spends_free_coins = std::ranges::all_of(pending->inputs, [&](const TxIn& in) {
            return in.previous_output.is_null() ||
                   (chain.utxos.contains(in.previous_output) && !taken.contains(in.previous_output));
        });
        if (!spends_free_coins || !check_yov_sale_mempool_policy(pending->outputs, params)) continue;
        const auto buys = collect_yov_sale_buys(pending->outputs, prefix);
        if (!validate_yov_sale_purchase(buys, *pending, coins, state, height, params)) continue;
        for (const TxIn& in : pending->inputs)
            if (!in.previous_output.is_null()) taken.insert(in.previous_output);
    }
    return state;
}

Result<std::uint64_t> validate_yov_sale_buy_in_context(const Transaction& tx,
                                                       const ChainState& chain,
                                                       const FeatureState& at_tip,
                                                       std::uint32_t height,
                                                       const ChainParams& params) {
    if (!has_yov_sale_buy(tx.outputs, params.network.address_prefix)) return std::uint64_t{0};
    YovSaleState state =
        VOVE_TRY(yov_sale_state_with_mempool(params, chain, at_tip, compute_txid(tx)));
    const auto buys = collect_yov_sale_buys(tx.outputs, params.network.address_prefix);
    return validate_yov_sale_purchase(buys, tx, UtxoMapView(chain.utxos), state, height, params);
}

}  // namespace vove
