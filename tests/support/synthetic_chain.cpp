#include "config/config.h"
#include "support/synthetic_chain.h"

#include "ledger/block_checks.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"
#include "mining/coinbase.h"

namespace vove {

OutPoint outpoint_of(const Transaction& tx, std::uint32_t vout) {
    return OutPoint{compute_txid(tx), vout};
}

SyntheticChain::SyntheticChain(const Config& config, ChainState state)
    : config_(config), state_(std::move(state)) {
    const std::string_view seed = "synthetic chain miner";
    const Hash32 raw = sha256(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    key_ = *secret_key_from_bytes(raw);
    public_key_ = derive_compressed_public_key(key_);
    miner_ = Address{config.network.address_prefix, hash160(public_key_)};
}

Result<SyntheticChain> SyntheticChain::start(const Config& config) {
    return SyntheticChain(config, VOVE_TRY(new_chain_state(config)));
}

std::uint64_t SyntheticChain::fees_of(std::span<const Transaction> txs) const {
    std::uint64_t fees = 0;
    for (const Transaction& tx : txs) {
        std::uint64_t in = 0, out = 0;
        for (const TxIn& input : tx.inputs) {
            const auto it = state_.utxos.find(input.previous_output);
            if (it != state_.utxos.end()) in += it->second.tx_out.value;
        }
        for (const TxOut& output : tx.outputs) out += output.value;
        if (in > out) fees += in - out;
    }
    return fees;
}

Result<Block> SyntheticChain::make_block(std::vector<Transaction> txs) const {
    const std::uint32_t height = next_height();
    const std::uint64_t fees = fees_of(txs);
    return make_block_with_coinbase(
        VOVE_TRY(build_coinbase_tx(height, block_subsidy(config_, height) + fees, miner_, 0)),
        std::move(txs));
}

Result<Block> SyntheticChain::make_block_with_coinbase(Transaction coinbase,
                                                       std::vector<Transaction> txs) const {
    const std::uint32_t height = next_height();
    Block block;
    block.transactions.push_back(std::move(coinbase));
    for (Transaction& tx : txs) block.transactions.push_back(std::move(tx));

    BlockHeader& header = block.header;
    header.version = expected_block_version(config_, height);
    header.prev_block_hash = hash_block_header(state_.blocks.back().header);
    header.merkle_root = compute_block_merkle_root(block.transactions);
    header.time = config_.consensus.genesis_time + height * config_.consensus.target_spacing_secs;
    header.bits = VOVE_TRY(next_required_bits(config_, state_.blocks, height));
    for (header.nonce = 0;; ++header.nonce) {
        if (VOVE_TRY(check_header_pow(header))) break;
        if (header.nonce == 0xffffffffu) return fail("no nonce meets the target");
    }
    return block;
}

Status SyntheticChain::push(Block block) {
    const std::uint32_t height = next_height();
    for (std::size_t i = 0; i < block.transactions.size(); ++i)
        VOVE_CHECK(apply_tx_to_utxo(block.transactions[i], state_.utxos, height, i == 0));
    state_.blocks.push_back(std::move(block));
    return {};
}

Result<Block> SyntheticChain::add_block(std::vector<Transaction> txs) {
    Block block = VOVE_TRY(make_block(std::move(txs)));
    VOVE_CHECK(push(block));
    return block;
}

Result<Transaction> SyntheticChain::gather(std::span<const OutPoint> coins, std::uint64_t fee) const {
    Transaction tx;
    tx.version = 1;
    std::uint64_t total = 0;
    std::vector<const Bytes*> scripts;
    for (const OutPoint& coin : coins) {
        const auto it = state_.utxos.find(coin);
        if (it == state_.utxos.end()) return fail("synthetic payment: coin not found");
        total += it->second.tx_out.value;
        scripts.push_back(&it->second.tx_out.script_pubkey);
        tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
    }
    if (total <= fee) return fail("synthetic payment: coin too small");
    const P2pkhScript own = p2pkh_script_for_hash(miner_.hash160);
    tx.outputs.push_back(TxOut{total - fee, Bytes(own.begin(), own.end())});
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const Hash32 sighash = VOVE_TRY(compute_signature_hash(tx, i, *scripts[i]));
        tx.inputs[i].signature_script =
            VOVE_TRY(encode_signature_script(public_key_, sign_ecdsa_der(key_, sighash)));
    }
    return tx;
}

Result<Transaction> SyntheticChain::pay(const OutPoint& coin, const Address& to,
                                        const std::vector<std::uint64_t>& amounts,
                                        std::uint64_t fee,
                                        std::span<const TxOut> extra) const {
    const auto it = state_.utxos.find(coin);
    if (it == state_.utxos.end()) return fail("synthetic payment: coin not found");
    std::uint64_t spend = fee;
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
    const P2pkhScript to_script = p2pkh_script_for_hash(to.hash160);
    for (std::uint64_t amount : amounts) {
        tx.outputs.push_back(TxOut{amount, Bytes(to_script.begin(), to_script.end())});
        spend += amount;
    }
    for (const TxOut& out : extra) {
        tx.outputs.push_back(out);
        spend += out.value;
    }
    if (spend > it->second.tx_out.value) return fail("synthetic payment: coin too small");
    if (const std::uint64_t change = it->second.tx_out.value - spend; change > 0) {
        const P2pkhScript own = p2pkh_script_for_hash(miner_.hash160);
        tx.outputs.push_back(TxOut{change, Bytes(own.begin(), own.end())});
    }
    const Hash32 sighash =
        VOVE_TRY(compute_signature_hash(tx, 0, it->second.tx_out.script_pubkey));
    tx.inputs[0].signature_script =
        VOVE_TRY(encode_signature_script(public_key_, sign_ecdsa_der(key_, sighash)));
    return tx;
}

}  // namespace vove
