#include "ledger/block_checks.h"

#include <vector>

#include "config/fork_heights.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "platform/clock.h"

namespace vove {
namespace {

std::string hex_bits(std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned d = (v >> shift) & 0xf;
        if (d != 0 || started || shift == 0) {
            out += digits[d];
            started = true;
        }
    }
    return out;
}

}  // namespace

std::uint64_t block_subsidy(const ChainParams& params, std::uint32_t height) {
    if (height == 0) return 0;
    const std::uint64_t interval = params.consensus.subsidy_halving_interval;
    // Validation rejects a zero interval; without halvings the subsidy stays.
    const std::uint64_t halvings = interval == 0 ? 0 : (height - 1) / interval;
    if (halvings >= 64) return 0;
    return params.consensus.initial_subsidy_atoms >> halvings;
}

Result<std::uint64_t> tx_net_miner_fee(const Transaction& tx, std::uint64_t fee, std::uint32_t height,
                                       const FeatureHooks& hooks, const ChainParams& params) {
    const std::uint64_t burn = VOVE_TRY(hooks.melt_burn_atoms(tx.outputs, height, params));
    if (fee < burn) return fail("ZAV melt burn exceeds transaction input-output delta");
    const std::uint64_t net_fee = fee - burn;

    const std::uint64_t required = VOVE_TRY(hooks.block_miner_fee(tx.outputs, height, params));
    if (net_fee < required)
        return fail(cat("miner fee underpayment: required ", required, " atoms as block fee, got ", net_fee));
    return net_fee;
}

Result<TxidSet> check_block_alone(const Block& block, const Hash32& expected_prev, std::uint32_t height,
                                  std::uint32_t expected_bits, const ChainParams& params, PowCheck pow,
                                  const Hash32* block_hash, std::span<const Hash32> txids) {
    const BlockHeader& header = block.header;
    const auto& txs = block.transactions;

    if (txs.empty()) return fail("empty block");
    if (txs.size() > params.consensus.max_block_transactions) return fail("too many block transactions");
    const std::uint32_t version = expected_block_version(params, height);
    if (header.version != version) {
        const bool epoch2 = fork_active(fork_heights(params).block_version_2, height);
        return fail(cat("bad block version for ", epoch2 ? "Protocol Epoch 2" : "Protocol Epoch 1", " at #",
                        height, ": expected ", version, ", got ", header.version));
    }
    if (header.prev_block_hash != expected_prev) return fail("bad prev hash");
    if (header.bits != expected_bits)
        return fail(cat("bad bits: expected ", hex_bits(expected_bits), ", got ", hex_bits(header.bits)));

    std::vector<Hash32> computed;
    if (txids.size() != txs.size()) {
        computed.reserve(txs.size());
        for (const Transaction& tx : txs) computed.push_back(compute_txid(tx));
        txids = computed;
    }
    if (compute_merkle_root(txids) != header.merkle_root) return fail("merkle mismatch");

    if (pow == PowCheck::required &&
        !VOVE_TRY(block_hash ? meets_target(*block_hash, header.bits) : check_header_pow(header)))
        return fail("insufficient PoW");

    const std::uint64_t limit = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(platform::unix_time_u32()) + params.consensus.max_future_time_secs,
        0xffffffffu);
    if (header.time > limit) return fail("future timestamp");

    if (!is_coinbase_shaped(txs[0])) return fail("missing coinbase");
    for (std::size_t i = 1; i < txs.size(); ++i)
        if (is_coinbase_shaped(txs[i])) return fail("extra coinbase");

    TxidSet ids;
    ids.reserve(txids.size());
    for (const Hash32& id : txids)
        if (!ids.insert(id).second) return fail("duplicate txid");
    return ids;
}

Result<TxidSet> check_block(const Block& block, const UtxoMap& utxos, const Hash32& expected_prev,
                            std::uint32_t height, std::uint32_t expected_bits,
                            const FeatureHooks& hooks, const ChainParams& params, PowCheck pow,
                            const Hash32* block_hash, std::span<const Hash32> known_txids) {
    const auto& txs = block.transactions;
    std::vector<Hash32> computed;
    std::span<const Hash32> txids = known_txids;
    if (txids.size() != txs.size()) {
        computed.reserve(txs.size());
        for (const Transaction& tx : txs) computed.push_back(compute_txid(tx));
        txids = computed;
    }
    TxidSet ids =
        VOVE_TRY(check_block_alone(block, expected_prev, height, expected_bits, params, pow, block_hash, txids));

    // The block's own changes sit on top of the chain's map instead of a
    // copy of it, so checking a block costs its size, not the chain's.
    UtxoOverlay working(utxos);
    u128 fee_total = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const Transaction& tx = txs[i];
        const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, working, height, params));
        const std::uint64_t net_fee = VOVE_TRY(tx_net_miner_fee(tx, fee, height, hooks, params));

        VOVE_CHECK(working.apply(tx, height, false, &txids[i]));
        fee_total += net_fee;
    }

    VOVE_CHECK(check_transaction_sanity(txs[0], params.consensus.max_money_atoms));
    u128 claimed = 0;
    for (const TxOut& out : txs[0].outputs) claimed += out.value;
    if (claimed > fee_total + block_subsidy(params, height)) return fail("coinbase overclaim");
    return ids;
}

}  // namespace vove
