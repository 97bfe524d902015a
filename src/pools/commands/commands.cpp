// The pool reports (pool-list, pool-info) and pool-join.

#include "pools/commands/commands.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "pools/commands/share_commands.h"
#include "pools/fold.h"
#include "pools/registry.h"
#include "pools/reports.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "wallet/wallet_file.h"

namespace vove {

Status cmd_pool_list(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& chain = *kept;
    const PoolRegistry& registry = *VOVE_TRY(folded_pool_registry(chain.features));
    const ShareWindow& window = chain.features.get<PoolFold>().window;
    nlohmann::json pools = nlohmann::json::array();
    for (const PoolRecord* pool : sorted_pools(registry)) pools.push_back(pool_to_json(window, *pool));
    return print_json({{"activation_height", config.pools.activation_height},
                       {"count", pools.size()},
                       {"height", chain_tip_height(chain.state)},
                       {"network", config.network.name},
                       {"pooled_mining_enabled", pooled_mining_enabled(config)},
                       {"pools", std::move(pools)},
                       {"protocol_address", config.pools.protocol_address},
                       {"protocol_name", config.pools.protocol_name},
                       {"share_target_bits", share_target_text(config)},
                       {"share_window_blocks", config.pools.share_window_blocks}});
}

Status cmd_pool_info(const Config& config, const std::string& pool_id_text) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& chain = *kept;
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    const PoolRecord* pool = VOVE_TRY(find_pool_record(config, chain.features, pool_id));
    if (pool == nullptr) return fail("pool not found");
    const ShareWindow& window = chain.features.get<PoolFold>().window;
    return print_json({{"height", chain_tip_height(chain.state)},
                       {"network", config.network.name},
                       {"pool", pool_to_json(window, *pool)},
                       {"pplns_window_blocks", config.pools.share_window_blocks},
                       {"scores", pool_scores_json(window, pool_id)},
                       {"share_target_bits", share_target_text(config)}});
}

Status cmd_pool_join(const Config& config, const NodeServices& node, const std::string& pool_id_text,
                     const std::optional<std::string>& miner_address) {
    catch_up_in_silence(config, node);
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& chain = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    const WalletKey key = VOVE_TRY(wallet_key_for_miner(config.network.address_prefix, wallet, miner_address));
    const std::uint32_t parent_height = chain_tip_height(chain.loaded.state);
    const BuiltShare share = VOVE_TRY(build_pool_share_tx(config, node, chain, pool_id, key, 0));
    return print_json(
        {{"joined_by_share", true},
         {"local_mempooltx", chain.loaded.state.mempool.size()},
         {"miner_address", key.address},
         {"note", "First accepted share makes this miner active after the share tx is confirmed in a block."},
         {"parent_height", parent_height},
         {"pool_id", hash_to_hex(pool_id)},
         {"share_nonce", share.nonce},
         {"share_txid", hash_to_hex(share.txid)}});
}

}  // namespace vove
