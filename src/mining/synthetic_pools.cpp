#include "mining/synthetic_pools.h"

#include "ledger/address.h"
#include "ledger/block_checks.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "pools/payouts.h"
#include "pools/shares.h"

namespace vove {
namespace {

std::string text_hex(const std::string& text) {
    return encode_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

std::string pool_create_record(const std::string& name, const std::string& manager,
                               std::uint16_t commission_bps, std::uint32_t capacity_slots) {
    return cat("POOLCREATE1|", text_hex(name), "|", manager, "|", commission_bps, "|", capacity_slots);
}

std::string pool_topup_record(const Hash32& pool_id, const std::string& manager,
                              std::uint32_t extra_slots) {
    return cat("POOLTOPUP1|", hash_to_hex(pool_id), "|", manager, "|", extra_slots);
}

std::string pool_commission_record(const Hash32& pool_id, const std::string& manager,
                                   std::uint16_t bps) {
    return cat("POOLCOMMISSION1|", hash_to_hex(pool_id), "|", manager, "|", bps);
}

std::string pool_rename_record(const Hash32& pool_id, const std::string& manager,
                               const std::string& name) {
    return cat("POOLRENAME1|", hash_to_hex(pool_id), "|", manager, "|", text_hex(name));
}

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

}  // namespace vove
