#include "pools/hooks.h"

#include <map>
#include <string_view>

#include "assets/fee_rules.h"
#include "ledger/block_checks.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/tx_checks.h"
#include "pools/block_pass.h"
#include "pools/fold.h"
#include "pools/payouts.h"
#include "pools/rules.h"
#include "pools/shares.h"
#include "util/text.h"

namespace vove {
namespace {

// A pending share that a block at `height` could still confirm, taken into
// the window as a confirmed share would be (it is not judged again here);
// false for anything else. `own_txid`, when given, is left out.
bool add_pending_share(ShareWindowView& window, const Transaction& pending, const ChainState& chain,
                       std::uint32_t height, const ChainParams& params, const Hash32* own_txid) {
    if (!is_pool_share_tx(pending)) return false;
    const auto share = parse_pool_share(pending);
    if (!share) return false;
    const std::uint32_t parent = share->parent_height;
    if (parent >= height || parent >= chain.blocks.size() ||
        height - parent > params.pools.share_stale_blocks)
        return false;
    if (own_txid && compute_txid(pending) == *own_txid) return false;
    window.add_key(pool_share_key_digest(*share));
    window.record(share->pool_id, share->miner_address);
    return true;
}

}  // namespace

PoolPendingShares::PoolPendingShares(PoolPendingShares&&) noexcept = default;
PoolPendingShares::~PoolPendingShares() = default;

void PoolPendingShares::admitted(const Transaction& tx, const ChainParams& params) {
    // Not built yet: the build reads the whole mempool, this one included.
    if (window_) add_pending_share(*window_, tx, *chain_, height_, params, nullptr);
}

const ShareWindowBase& PoolPendingShares::window(std::uint32_t height, const ChainParams& params) {
    if (!window_ || height != height_) {
        window_ = std::make_unique<ShareWindowView>(at_tip_->get<PoolFold>().window);
        height_ = height;
        for (const Transaction& pending : chain_->mempool)
            add_pending_share(*window_, pending, *chain_, height, params, nullptr);
    }
    return *window_;
}

std::optional<Hash32> find_pool_block_marker(std::span<const Transaction> txs) {
    if (txs.empty() || txs.front().inputs.empty()) return std::nullopt;
    const Bytes& script = txs.front().inputs.front().signature_script;
    if (script.size() <= 10) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    constexpr std::string_view kMarker = "POOLBLOCK1|";
    const std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + kMarker.size());
    if (!is_valid_utf8(rest)) return std::nullopt;
    const std::string_view trimmed = trim_ws(rest);
    std::size_t digits = 0;
    while (digits < trimmed.size()) {
        const char c = trimmed[digits];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) break;
        ++digits;
    }
    auto id = parse_hash32(trimmed.substr(0, digits));
    if (!id) return std::nullopt;
    return *id;
}

Status check_block_pools(std::span<const Transaction> txs, const ChainBefore& before,
                         const ChainParams& params, NameMarkerProbe names, const Hash32* tip_hash) {
    // Each output is parsed once, here; the pass below reuses the actions.
    const std::optional<Hash32> marker = find_pool_block_marker(txs);
    bool pool_data = marker.has_value();
    std::vector<PoolTxActions> actions(txs.size());
    for (std::size_t i = 1; i < txs.size(); ++i) {
        if (is_pool_share_tx(txs[i])) {
            pool_data = true;
            continue;
        }
        actions[i] = collect_pool_tx_actions(txs[i].outputs, params);
        pool_data = pool_data || !actions[i].empty();
    }
    if (!pool_data) return {};
    if (!pooled_mining_enabled(params))
        return fail("block contains pool data but pooled mining is disabled");
    const std::uint32_t height = before.height;
    if (height < params.pools.activation_height)
        return fail(cat("pool protocol data before activation height ", params.pools.activation_height));
    const PoolFold& fold = before.features.get<PoolFold>();
    if (fold.registry_error) return fail(*fold.registry_error);

    PoolBlockPass pass(fold, before.blocks, height, names, tip_hash);
    UtxoOverlay working(before.utxos);
    u128 fees = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const Transaction& tx = txs[i];
        const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, working, height, params));
        VOVE_CHECK(pass.check_tx(tx, actions[i], fee, working, params));
        if (is_pool_share_tx(tx)) continue;
        VOVE_CHECK(working.apply(tx, height, false));
        // What the coinbase may claim of the fee: a melt's burn is destroyed,
        // not paid out, so a pool block pays out the rest.
        const std::uint64_t burn = VOVE_TRY(melt_burn_atoms(params, tx.outputs, height));
        fees += fee > burn ? fee - burn : 0;
    }
    if (!marker) return {};

    const u128 reward = u128{block_subsidy(params, height)} + fees;
    const std::vector<TxOut> expected =
        VOVE_TRY(pool_coinbase_outputs(fold.registry, fold.window, *marker, reward, params));
    if (txs.front().outputs != expected) return fail("pool coinbase payout mismatch");
    return {};
}

Status validate_pool_tx_in_context(const Transaction& tx, const ChainState& chain,
                                   const FeatureState& at_tip, std::uint32_t height,
                                   const ChainParams& params, NameMarkerProbe names,
                                   PoolPendingShares* pending) {
    const bool share = is_pool_share_tx(tx);
    PoolTxActions actions;
    if (!share) {
        actions = collect_pool_tx_actions(tx.outputs, params);
        if (actions.empty()) return {};
    }
    if (!pooled_mining_enabled(params)) return fail(std::string(kPooledMiningDisabled));
    const PoolFold& fold = at_tip.get<PoolFold>();
    if (fold.registry_error) return fail(*fold.registry_error);
    PoolRegistryWork registry(fold.registry);
    if (share) {
        if (pending) {
            // Tried on its own layer: the view takes the share in only once admitted.
            ShareWindowView trial(pending->window(height, params));
            return validate_pool_share(tx, params, chain.blocks, height, registry, trial);
        }
        ShareWindowView window(fold.window);
        const Hash32 own_txid = compute_txid(tx);
        for (const Transaction& pending_tx : chain.mempool)
            add_pending_share(window, pending_tx, chain, height, params, &own_txid);
        return validate_pool_share(tx, params, chain.blocks, height, registry, window);
    }
    const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, chain.utxos, height, params));
    const Hash32 txid = actions.creates.empty() ? Hash32{} : compute_txid(tx);
    return validate_pool_protocol_tx(tx, actions, txid, fee, height, params, registry,
                                     UtxoMapView(chain.utxos), names);
}

Result<std::vector<std::pair<std::string, u128>>> pool_block_payouts_by_address(
    const ChainParams& params, const FeatureState& before, std::span<const Transaction> txs,
    u128 reward) {
    std::vector<std::pair<std::string, u128>> out;
    if (const auto pool = find_pool_block_marker(txs)) {
        const PoolFold& fold = before.get<PoolFold>();
        if (fold.registry_error) return fail(*fold.registry_error);
        const PplnsPayout payout = VOVE_TRY(compute_pplns_payouts(fold.registry, fold.window, *pool, reward));
        std::map<std::string, u128> by_address;
        if (payout.commission != 0) by_address[payout.manager_address] += payout.commission;
        for (const PplnsEntry& e : payout.entries)
            if (e.amount != 0) by_address[e.address] += e.amount;
        out.assign(by_address.begin(), by_address.end());
        return out;
    }
    if (const auto address = coinbase_payout_address(params.network.address_prefix, txs))
        out.emplace_back(*address, reward);
    return out;
}

Status advance_pool_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                         const ChainParams& params) {
    advance_pool_fold(state.edit<PoolFold>(), block, before.height, params);
    return {};
}

}  // namespace vove
