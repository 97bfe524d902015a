// pool-mine: one share and one pool block per iteration.

#include "pools/commands/mine_commands.h"

#include <iostream>

#include "assets/fee_rules.h"
#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "mining/gates.h"
#include "mining/mine.h"
#include "pools/commands/commands.h"
#include "pools/commands/share_commands.h"
#include "pools/fold.h"
#include "pools/payouts.h"
#include "pools/registry.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "util/text.h"
#include "wallet/wallet_file.h"

namespace vove {

BlockTemplate leave_out_melts(BlockTemplate tmpl, const Config& config, std::uint32_t height) {
    BlockTemplate out;
    out.signatures = std::move(tmpl.signatures);
    for (std::size_t i = 0; i < tmpl.transactions.size(); ++i) {
        const auto burn = melt_burn_atoms(config, tmpl.transactions[i].outputs, height);
        if (burn && *burn > 0) continue;
        const std::uint64_t fee = i < tmpl.net_fees.size() ? tmpl.net_fees[i] : 0;
        out.total_fees = out.total_fees > ~fee ? ~std::uint64_t{0} : out.total_fees + fee;
        out.net_fees.push_back(fee);
        out.transactions.push_back(std::move(tmpl.transactions[i]));
    }
    return out;
}

Result<Block> find_pool_block(const LoadedChain& chain, const Config& config, const Hash32& pool_id,
                              std::uint8_t duty, std::uint32_t last_nonce) {
    const std::uint32_t height = chain_tip_height(chain.state) + 1;
    const BlockForExtraNonce build = [&](std::uint64_t extra_nonce) -> Result<Block> {
        if (!pooled_mining_enabled(config) || height < config.pools.activation_height)
            return fail(cat("pooled mining activates at block #", config.pools.activation_height));
        const PoolRecord* pool = VOVE_TRY(find_pool_record(config, chain.features, pool_id));
        if (pool == nullptr) return fail("unknown pool_id");
        // No payout address: a pool block's second-asset fees are shared out
        // by the pool payout rules.
        const BlockTemplate tmpl = leave_out_melts(
            VOVE_TRY(select_block_template_txs(chain, config, height, std::nullopt)), config, height);
        const PoolFold& fold = chain.features.get<PoolFold>();
        // Checked once before the block is put together, so that a pool
        // without shares is reported as such and not as a failed assembly.
        const std::uint64_t reward = VOVE_TRY(block_reward(config, height, tmpl.total_fees));
        VOVE_CHECK(pool_coinbase_outputs(fold.registry, fold.window, pool_id, reward, config));
        const CoinbaseForReward coinbase = [&](std::uint64_t paid) -> Result<Transaction> {
            Transaction tx;
            tx.version = 1;
            tx.locktime = 0;
            tx.inputs.push_back(
                TxIn{OutPoint::null(), pool_coinbase_script(height, extra_nonce, pool_id), 0xffffffffu});
            tx.outputs = VOVE_TRY(pool_coinbase_outputs(fold.registry, fold.window, pool_id, paid, config));
            return tx;
        };
        AssembledBlock assembled =
            VOVE_TRY(assemble_block_with(chain, config, height, coinbase, tmpl, unix_now_secs_u32()));
        return std::move(assembled.block);
    };
    return search_block_nonces(build, duty, last_nonce);
}

namespace {

// The report of an iteration that could not build its block.
Status print_not_mined(const WalletKey& key, const Hash32& pool_id, const Error& error) {
    return print_json(
        {{"miner_address", key.address},
         {"note", "Pool payout uses confirmed prior-window shares. Confirm at least one pool-share tx first, "
                  "then pool-mine can build deterministic pool blocks."},
         {"pool_block_not_mined", error.message()},
         {"pool_id", hash_to_hex(pool_id)}});
}

}  // namespace

Status cmd_pool_mine(const Config& config, const NodeServices& node, const std::string& pool_id_text,
                     std::uint32_t blocks, const std::optional<std::string>& miner_address) {
    const Hash32 pool_id = VOVE_TRY(parse_hash32(pool_id_text));
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    WalletFile wallet = VOVE_TRY(load_wallet(config));

    if (!miner_address && default_wallet_key(wallet) == nullptr) {
        // Created and saved before it is announced; the stored wallet then
        // decides the key (another process may have added keys meanwhile).
        WalletKey created;
        wallet = VOVE_TRY(update_wallet(config, [&](WalletFile& current) -> Status {
            created = VOVE_TRY(create_wallet_key(current, config, "pool-miner", chain_tip_height(stored.loaded.state)));
            return {};
        }));
        std::cout << "created pool miner address: " << created.address << '\n';
        std::cout.flush();
    }
    const WalletKey key = VOVE_TRY(wallet_key_for_miner(config.network.address_prefix, wallet, miner_address));

    const std::uint8_t duty = config.mining.duty_cycle_percent;
    if (duty < 1 || duty > 100) return fail("invalid duty cycle");
    std::uint64_t share_nonce = 0;
    for (std::uint32_t started = 0; started < blocks;) {
        VOVE_TRY(with_context(guard_before_mining(config, node.gate_steps(), &stored), "mining safety check failed"));
        VOVE_CHECK(refresh_stored_chain(config, stored));

        // A share that cannot be built or admitted only warns.
        const auto share = build_pool_share_tx(config, node, stored, pool_id, key, share_nonce);
        if (!share) {
            std::cerr << "pool share warning: " << share.error().display_chain() << '\n';
        } else {
            std::cout << "pool share submitted txid=" << hash_to_hex(share->txid) << " nonce=" << share->nonce
                      << '\n';
            std::cout.flush();
            share_nonce = share->nonce + 1;  // wraps at 2^64
            VOVE_CHECK(refresh_stored_chain(config, stored));
        }

        const std::uint32_t parent_height = chain_tip_height(stored.loaded.state);
        const Hash32 parent_hash = chain_tip_hash(stored.loaded.state);
        if (config.p2p.enabled)
            VOVE_TRY(with_context(guard_mining_candidate(config, node.gate_steps(), parent_height, parent_hash, &stored),
                                  "pool mining candidate parent guard failed"));
        ++started;

        // The search runs on this process's snapshot, with no lock held.
        auto found = find_pool_block(stored.loaded, config, pool_id, duty);
        if (!found) return print_not_mined(key, pool_id, found.error());

        if (config.p2p.enabled)
            VOVE_TRY(with_context(
                check_mining_submit_guard(config, node.gate_steps(), parent_height, found->header.prev_block_hash, &stored),
                "pool block submit guard failed"));
        const SubmitWording wording{"pool block became stale before submit", "pooled mined",
                                    cat(" pool_id=", hash_to_hex(pool_id))};
        VOVE_CHECK(submit_found_block(config, node, *found, parent_height, found->header.prev_block_hash,
                                      stored, wording));
    }
    return {};
}

}  // namespace vove
