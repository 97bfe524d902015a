#include "ledger/connect.h"

#include <algorithm>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/tx_checks.h"

namespace vove {

std::optional<std::string> coinbase_payout_address(std::string_view address_prefix,
                                                   std::span<const Transaction> txs) {
    if (txs.empty() || txs.front().outputs.empty()) return std::nullopt;
    const auto hash = p2pkh_script_hash(txs.front().outputs.front().script_pubkey);
    if (!hash) return std::nullopt;
    return format_address(Address{std::string(address_prefix), *hash});
}

Status check_fork_checkpoint(NetworkKind network, std::uint32_t height, const Hash32& hash) {
    const auto checkpoint = fork_checkpoint(network);
    if (!checkpoint || height != checkpoint->height) return {};
    const std::string got = hash_to_hex(hash);
    if (got != checkpoint->hash)
        return fail(cat("fork-safety checkpoint mismatch at #", height, ": expected ",
                        checkpoint->hash, ", got ", got,
                        ". Stop mining and resync/repair from the canonical branch."));
    return {};
}

Status check_fork_checkpoints(NetworkKind network, std::span<const Block> blocks) {
    // Only one height can fail; hash just that block.
    const auto checkpoint = fork_checkpoint(network);
    if (!checkpoint || blocks.size() <= checkpoint->height) return {};
    return check_fork_checkpoint(network, checkpoint->height,
                                 hash_block_header(blocks[checkpoint->height].header));
}

Status validate_block_transactions(std::span<const Transaction> txs, const ChainBefore& before,
                                   const FeatureHooks& hooks, const ChainParams& params) {
    std::optional<std::string> payout;
    if (!hooks.is_pool_block(txs)) payout = coinbase_payout_address(params.network.address_prefix, txs);
    auto pass = VOVE_TRY(hooks.start_tx_pass(before, params, payout));
    if (txs.size() <= 1) return {};
    // The block's transactions are applied on top of the chain's map, not to
    // a copy of it: the pass costs the block's size, not the chain's.
    UtxoOverlay working(before.utxos);
    for (std::size_t i = 1; i < txs.size(); ++i) {
        const Transaction& tx = txs[i];
        VOVE_CHECK(check_tx_inputs(tx, working, before.height, params));
        VOVE_CHECK(pass->check(tx, working, before, params));
        const Hash32 txid = before.txid_of(tx, i);
        VOVE_CHECK(working.apply(tx, before.height, false, &txid));
    }
    return {};
}

Result<TxidSet> check_block_rules(const Block& block, const Hash32& block_hash,
                                  const ChainBefore& before, const FeatureHooks& hooks,
                                  const ChainParams& params, PowCheck pow) {
    const std::uint32_t h = before.height;
    const std::uint32_t bits = VOVE_TRY(next_required_bits(params, before.blocks, h));
    const Hash32 prev = before.blocks.empty() ? Hash32{}
                        : before.tip_hash ? *before.tip_hash
                                          : hash_block_header(before.blocks.back().header);
    TxidSet txids = VOVE_TRY(
        check_block(block, before.utxos, prev, h, bits, hooks, params, pow, &block_hash, before.block_txids));
    VOVE_CHECK(hooks.check_block(block, before, params));
    VOVE_CHECK(validate_block_transactions(block.transactions, before, hooks, params));
    if (pow == PowCheck::required) VOVE_CHECK(check_fork_checkpoint(params.network_kind(), h, block_hash));
    return txids;
}

Result<Hash32> connect_block_in_place(LoadedChain& loaded, Block block, const ChainParams& params) {
    ChainState& chain = loaded.state;
    const FeatureHooks& hooks = *loaded.hooks;
    const std::uint32_t h = chain_tip_height(chain) + 1;
    const Hash32 block_hash = hash_block_header(block.header);
    const ChainBefore before{chain.blocks, loaded.features, chain.utxos, h};
    const TxidSet txids = VOVE_TRY(check_block_rules(block, block_hash, before, hooks, params));

    UtxoOverlay applied(chain.utxos);
    for (std::size_t i = 0; i < block.transactions.size(); ++i)
        VOVE_CHECK(applied.apply(block.transactions[i], h, i == 0));
    VOVE_CHECK(advance_feature_state(loaded.features, block, before, hooks, params));

    // Every rule has passed: blocks, coins and mempool change together.
    applied.commit_to(chain.utxos);
    chain.blocks.push_back(std::move(block));
    readmit_after_block(loaded, txids, params);
    return block_hash;
}

Result<Hash32> connect_block(LoadedChain& chain, Block block, const ChainParams& params) {
    // A failed fold step leaves the fold as it was, so no copy of it is
    // kept for a rollback: a connection costs the block, not the history.
    return connect_block_in_place(chain, std::move(block), params);
}

}  // namespace vove
