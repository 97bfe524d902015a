#include "ledger/chain_state.h"

#include "ledger/encoding.h"
#include "ledger/pow.h"

namespace vove {

Result<Block> build_genesis_block(const ChainParams& params) {
    const std::uint32_t bits = VOVE_TRY(parse_compact_bits(params.consensus.genesis_bits));

    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    TxIn in;
    in.previous_output = OutPoint::null();
    const std::string script = cat("ZAV genesis:", params.network.name);
    in.signature_script.assign(script.begin(), script.end());
    in.sequence = 0xffffffffu;
    tx.inputs.push_back(std::move(in));

    Block block;
    block.header.version = params.consensus.version;
    block.header.prev_block_hash = Hash32{};
    block.header.merkle_root = compute_txid(tx);
    block.header.time = params.consensus.genesis_time;
    block.header.bits = bits;
    block.header.nonce = params.consensus.genesis_nonce;
    block.transactions.push_back(std::move(tx));
    return block;
}

Result<ChainState> new_chain_state(const ChainParams& params) {
    ChainState state;
    state.network = params.network.name;
    state.blocks.push_back(VOVE_TRY(build_genesis_block(params)));
    return state;
}

Hash32 chain_tip_hash(const ChainState& chain) {
    return chain.blocks.empty() ? Hash32{} : hash_block_header(chain.blocks.back().header);
}

std::uint32_t chain_tip_height(const ChainState& chain) {
    return chain.blocks.empty() ? 0u : chain.tip_height();
}

TipSummary summarize_tip(std::span<const Block> blocks) {
    TipSummary tip{0, std::string(64, '0'), std::string(1, '0')};
    if (blocks.empty()) return tip;
    tip.height = static_cast<std::uint32_t>(blocks.size() - 1);
    tip.tip_hash = hash_to_hex(hash_block_header(blocks.back().header));
    if (const auto work = compute_chain_work(blocks)) tip.work = work->get_str(16);
    return tip;
}

}  // namespace vove
