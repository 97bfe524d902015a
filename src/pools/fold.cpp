#include "pools/fold.h"

#include "ledger/encoding.h"
#include "pools/share_facts.h"

namespace vove {

void advance_pool_fold(PoolFold& fold, const Block& block, std::uint32_t height,
                       const ChainParams& params) {
    const bool registry_open = pooled_mining_enabled(params) &&
                               height >= params.pools.activation_height && height >= 1 &&
                               !fold.registry_error;
    std::vector<std::pair<Hash32, std::string>> shares;
    std::vector<Hash32> keys;
    for (std::size_t i = 1; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        // The rules just read this share's prepared facts; the fold is their last reader.
        if (const auto facts = take_share_facts(tx)) {
            keys.push_back(facts->digests.key);
            shares.emplace_back(facts->share.pool_id, std::string(facts->share.miner_address));
            continue;
        }
        if (auto share = parse_pool_share(tx)) {
            keys.push_back(pool_share_key_digest(*share));
            shares.emplace_back(share->pool_id, std::move(share->miner_address));
            continue;
        }
        if (!registry_open || fold.registry_error) continue;
        const PoolTxActions actions = collect_pool_tx_actions(tx.outputs, params);
        if (actions.empty()) continue;
        if (auto applied = apply_confirmed_pool_actions(fold.registry, actions, compute_txid(tx),
                                                        height, params);
            !applied)
            fold.registry_error = std::move(applied).error();
    }
    fold.window.advance(params.pools.share_window_blocks, height + 1, std::move(shares), keys);
}

Result<PoolRegistry> replay_pool_registry(const ChainParams&, const FeatureState& features) {
    if (features.get<PoolFold>().registry_error) return fail(*features.get<PoolFold>().registry_error);
    return features.get<PoolFold>().registry;
}

Result<const PoolRecord*> find_pool_record(const ChainParams&, const FeatureState& features,
                                           const Hash32& pool_id) {
    const PoolFold& fold = features.get<PoolFold>();
    if (fold.registry_error) return fail(*fold.registry_error);
    return fold.registry.find(pool_id);
}

}  // namespace vove
