#include "pools/block_pass.h"

#include "ledger/encoding.h"
#include "pools/rules.h"

namespace vove {

PoolBlockPass::PoolBlockPass(const PoolFold& fold, std::span<const Block> blocks,
                             std::uint32_t height, NameMarkerProbe names, const Hash32* tip_hash)
    : blocks_(blocks),
      height_(height),
      names_(names),
      tip_hash_(tip_hash),
      registry_(fold.registry),
      window_(fold.window) {}

Status PoolBlockPass::check_tx(const Transaction& tx, const PoolTxActions& actions,
                               std::uint64_t fee, const CoinView& coins, const ChainParams& params) {
    if (is_pool_share_tx(tx)) {
        if (shares_ + 1 > params.pools.max_share_txs_per_block)
            return fail("too many pool share txs in block");
        VOVE_CHECK(validate_pool_share(tx, params, blocks_, height_, registry_, window_, tip_hash_));
        ++shares_;
        return {};
    }
    if (actions.empty()) return {};
    const Hash32 txid = actions.creates.empty() ? Hash32{} : compute_txid(tx);
    // The rules change the registry only once every rule has passed.
    return validate_pool_protocol_tx(tx, actions, txid, fee, height_, params, registry_, coins,
                                     names_);
}

Status PoolTemplateState::check_candidate(const Transaction& tx, const CoinView& coins,
                                          const ChainParams& params) {
    const bool share = is_pool_share_tx(tx);
    PoolTxActions actions;
    if (!share) {
        actions = collect_pool_tx_actions(tx.outputs, params);
        if (actions.empty()) return {};
    }
    std::uint64_t fee = 0;
    if (!share) fee = VOVE_TRY(check_tx_inputs(tx, coins, height_, params));
    return pass_.check_tx(tx, actions, fee, coins, params);
}

}  // namespace vove
