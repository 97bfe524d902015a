#include "config/config.h"
#include "support/synthetic_pools.h"

#include <algorithm>
#include <random>

#include "ledger/address.h"
#include "ledger/block_checks.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "pools/payouts.h"
#include "pools/records.h"
#include "pools/shares.h"

namespace vove {
Result<Transaction> synthetic_pool_action(const SyntheticChain& chain, const Config& config,
                                          const OutPoint& coin, const std::string& record,
                                          std::uint64_t to_protocol, std::uint64_t fee) {
    const Address protocol = VOVE_TRY(parse_address(config.pools.protocol_address));
    const std::vector<TxOut> marker = {
        TxOut{config.pools.marker_output_atoms, Bytes(record.begin(), record.end())}};
    std::vector<std::uint64_t> amounts;
    if (to_protocol > 0) amounts.push_back(to_protocol);
    return chain.pay(coin, protocol, amounts, fee, marker);
}

Result<Transaction> synthetic_pool_share(const Config& config, std::span<const Block> blocks,
                                         const SecretKey& key, const std::string& miner,
                                         const Hash32& pool_id, std::uint32_t parent_height,
                                         std::uint64_t nonce) {
    if (parent_height >= blocks.size()) return fail("synthetic share: no such parent");
    const Hash32 parent = hash_block_header(blocks[parent_height].header);
    const std::uint32_t bits = VOVE_TRY(parse_hex_u32(config.pools.share_target_bits));
    while (!VOVE_TRY(meets_target(pool_share_work_hash(pool_id, miner, parent_height, parent, nonce), bits)))
        ++nonce;
    const Hash32 sighash = pool_share_sig_hash(pool_id, miner, parent_height, parent, nonce);
    const CompressedPublicKey pub = derive_compressed_public_key(key);
    const std::string record =
        cat("POOLSHARE1|", hash_to_hex(pool_id), "|", miner, "|", parent_height, "|",
            hash_to_hex(parent), "|", nonce, "|", encode_hex(pub), "|",
            encode_hex(sign_ecdsa_der(key, sighash)));
    Transaction tx;
    tx.version = kPoolShareTxVersion;
    tx.inputs.push_back(TxIn{OutPoint::null(), Bytes(record.begin(), record.end()), 0xffffffffu});
    return tx;
}

Result<Block> synthetic_pool_block(const SyntheticChain& chain, const Config& config,
                                   const PoolFold& fold, const Hash32& pool_id,
                                   std::vector<Transaction> txs) {
    const std::uint32_t height = chain.next_height();
    const u128 reward = u128{block_subsidy(config, height)} + chain.fees_of(txs);
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.inputs.push_back(
        TxIn{OutPoint::null(), pool_coinbase_script(height, 0, pool_id), 0xffffffffu});
    coinbase.outputs =
        VOVE_TRY(pool_coinbase_outputs(fold.registry, fold.window, pool_id, reward, config));
    return chain.make_block_with_coinbase(std::move(coinbase), std::move(txs));
}

Result<SyntheticChain> make_synthetic_pool_chain(const Config& config,
                                                 const SyntheticPoolChainShape& shape) {
    if (shape.pools == 0 || shape.miners == 0) return fail("a pool chain needs pools and miners");
    SyntheticChain chain = VOVE_TRY(SyntheticChain::start(config));
    std::mt19937_64 rng(shape.seed);
    const std::string manager = format_address(chain.miner());
    const std::uint32_t maturity = std::max<std::uint32_t>(config.consensus.coinbase_maturity, 1);
    const std::uint32_t per_block =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(shape.shares_per_block, config.pools.max_share_txs_per_block));

    // Miner k shares for pool k % pools, so a pool holds at most this many.
    const std::uint32_t members = (shape.miners + shape.pools - 1) / shape.pools;
    std::uint32_t capacity = config.pools.base_capacity_slots;
    while (capacity < members && config.pools.capacity_step_slots > 0) capacity += config.pools.capacity_step_slots;
    capacity = std::min(capacity, config.pools.max_capacity_slots);
    const std::uint64_t price = VOVE_TRY(pool_create_price(config, capacity));
    const std::uint64_t fee = std::max<std::uint64_t>(config.mempool.min_relay_fee_atoms, 1000);

    struct Miner {
        SecretKey key;
        std::string address;
    };
    // Past the pools' capacity a miner would find its pool full.
    const std::uint64_t room = std::uint64_t{capacity} * shape.pools;
    const auto miner_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(shape.miners, room));
    std::vector<Miner> miners;
    for (std::uint32_t k = 0; miners.size() < miner_count; ++k) {
        const std::string seed_text = cat("synthetic pool miner|", shape.seed, "|", k);
        const Hash32 bytes = sha256({reinterpret_cast<const std::uint8_t*>(seed_text.data()), seed_text.size()});
        const auto key = secret_key_from_bytes(bytes);
        if (!key) continue;
        miners.push_back({*key, format_address(Address{config.network.address_prefix,
                                                       hash160(derive_compressed_public_key(*key))})});
    }

    PoolFold fold;
    std::vector<Hash32> pools;
    std::vector<std::uint32_t> created_at;
    const std::uint32_t parent_spread = std::clamp<std::uint32_t>(config.pools.share_stale_blocks, 1, 2);
    std::vector<OutPoint> coins;  // the miner's mature coinbases not yet spent
    std::uint32_t matured = 0;    // heights below this have been looked at
    std::optional<OutPoint> gathered;
    const P2pkhScript own = p2pkh_script_for_hash(chain.miner().hash160);
    for (std::uint32_t h = 1; h <= shape.blocks; ++h) {
        for (; matured + maturity < h && matured < chain.next_height(); ++matured) {
            // The genesis coinbase may pay nothing at all: no output to look at.
            if (matured == 0) continue;
            const TxOut& paid = chain.state().blocks[matured].transactions[0].outputs[0];
            if (paid.value > 3 * fee && std::ranges::equal(paid.script_pubkey, own))
                coins.push_back(outpoint_of(chain.state().blocks[matured].transactions[0], 0));
        }
        std::vector<Transaction> txs;
        if (pools.size() < shape.pools) {
            if (gathered) {
                const std::string name = cat("pool ", pools.size());
                // Half the price to the protocol, half to the block's miner.
                Transaction create = VOVE_TRY(synthetic_pool_action(
                    chain, config, *gathered, pool_create_record(name, manager, 100, capacity), price / 2,
                    price - price / 2 + fee));
                pools.push_back(compute_txid(create));
                created_at.push_back(h);
                txs.push_back(std::move(create));
                gathered.reset();
            } else {
                std::uint64_t total = 0;
                std::size_t take = 0;
                while (take < coins.size() && total < price + 3 * fee)
                    total += chain.state().utxos.at(coins[take++]).tx_out.value;
                if (total >= price + 3 * fee) {
                    Transaction gather = VOVE_TRY(chain.gather(std::span(coins).first(take), fee));
                    gathered = outpoint_of(gather, 0);
                    coins.erase(coins.begin(), coins.begin() + static_cast<std::ptrdiff_t>(take));
                    txs.push_back(std::move(gather));
                }
            }
        } else if (!coins.empty() && rng() % 37 == 0) {
            const Hash32& pool = pools[rng() % pools.size()];
            txs.push_back(VOVE_TRY(synthetic_pool_action(chain, config, coins.back(),
                                                         pool_rename_record(pool, manager, cat("renamed ", h)), 0, fee)));
            coins.pop_back();
        }
        if (!pools.empty() && h >= 3) {
            const std::uint32_t count = static_cast<std::uint32_t>(rng() % (per_block + 1));
            for (std::uint32_t n = 0; n < count; ++n) {
                const std::uint32_t k = static_cast<std::uint32_t>(rng() % miners.size());
                const std::uint32_t parent = h - 1 - static_cast<std::uint32_t>(rng() % parent_spread);
                // Its pool must exist at the parent already.
                if (k % shape.pools >= pools.size() || created_at[k % shape.pools] > parent) continue;
                txs.push_back(VOVE_TRY(synthetic_pool_share(config, chain.state().blocks, miners[k].key,
                                                            miners[k].address, pools[k % shape.pools],
                                                            parent, rng())));
            }
        }
        std::optional<Hash32> payer;
        if (h % 10 == 0 && !pools.empty()) {
            const Hash32& pool = pools[rng() % pools.size()];
            if (fold.window.pool_weights(pool)) payer = pool;
        }
        Block block = payer ? VOVE_TRY(synthetic_pool_block(chain, config, fold, *payer, std::move(txs)))
                            : VOVE_TRY(chain.make_block(std::move(txs)));
        advance_pool_fold(fold, block, h, config);
        VOVE_CHECK(chain.push(std::move(block)));
    }
    return chain;
}

}  // namespace vove
