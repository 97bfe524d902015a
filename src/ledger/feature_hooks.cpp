#include "ledger/feature_hooks.h"

#include "ledger/encoding.h"
#include "ledger/tx_checks.h"

namespace vove {

FeatureState initial_feature_state(const Block& genesis, const FeatureHooks& hooks) {
    FeatureState state;
    state.blocks = 1;
    state.tip = hash_block_header(genesis.header);
    hooks.start_fold(state, genesis);
    return state;
}

Status advance_feature_state(FeatureState& state, const Block& block, const ChainBefore& before,
                             const FeatureHooks& hooks, const ChainParams& params) {
    VOVE_CHECK(hooks.advance_fold(state, block, before, params));
    state.blocks = before.height + 1;
    state.tip = hash_block_header(block.header);
    return {};
}

Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const FeatureHooks& hooks,
                                        const ChainParams& params) {
    UtxoMap utxos;
    return fold_feature_state(blocks, hooks, params, utxos);
}

Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const FeatureHooks& hooks,
                                        const ChainParams& params, UtxoMap& utxos,
                                        std::span<const Hash32> txids) {
    // Nothing folded yet: the rules judge the chain's first block against
    // an empty state, as they would any block.
    if (blocks.empty()) return FeatureState{};
    FeatureState state = initial_feature_state(blocks.front(), hooks);
    std::size_t next_tx = txids.empty() ? 0 : blocks.front().transactions.size();
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const Block& block = blocks[h];
        const auto height = static_cast<std::uint32_t>(h);
        const ChainBefore before{blocks.first(h), state, utxos, height};
        VOVE_CHECK(advance_feature_state(state, block, before, hooks, params));
        for (std::size_t i = 0; i < block.transactions.size(); ++i) {
            const Hash32* txid = next_tx < txids.size() ? &txids[next_tx++] : nullptr;
            VOVE_CHECK(apply_tx_to_utxo(block.transactions[i], utxos, height, i == 0, txid));
        }
    }
    return state;
}

Result<LoadedChain> fold_chain(ChainState state, const FeatureHooks& hooks, const ChainParams& params) {
    FeatureState features = VOVE_TRY(fold_feature_state(state.blocks, hooks, params));
    return LoadedChain{&hooks, std::move(state), std::move(features)};
}

}  // namespace vove
