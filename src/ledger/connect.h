#pragma once
// Connecting a block to a chain state: the block check, the feature rules of
// the block, the per-transaction feature pass and the fork-safety
// checkpoint; only when all pass do the blocks, the UTXO set, the mempool
// and the folded feature state change, together.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/chain_params.h"
#include "config/chain_params.h"
#include "ledger/block_checks.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// Connects `block` on top of the chain's tip and returns its hash; the
// mempool is then rebuilt against the new tip and the fold advanced. On
// error the chain is as before.
Result<Hash32> connect_block(LoadedChain& chain, Block block, const ChainParams& params);

// The same; kept for the callers that rebuild a chain block by block.
// Every step before the fold's advance only reads, and a failed advance
// leaves the fold as it was, so on error nothing has changed.
Result<Hash32> connect_block_in_place(LoadedChain& chain, Block block, const ChainParams& params);

// The per-transaction pass over a block's transactions against the chain
// before it: each transaction's inputs, then the features' running state.
// Changes nothing.
Status validate_block_transactions(std::span<const Transaction> txs, const ChainBefore& before,
                                   const FeatureHooks& hooks, const ChainParams& params);

// Every rule of connecting `block` as the block at `before.height` on top of
// `before`, in order: required bits, the block check, the block rules of
// names, second asset, sale, pools and library, the per-transaction pass,
// the checkpoint. Returns the block's txids. Changes nothing. The full
// replay on load runs exactly this sequence. With PowCheck::skipped (a block
// still to be mined) the proof of work and the checkpoint, which both judge
// the final header hash, are left out. `block_hash` is the hash of the
// block's header.
Result<TxidSet> check_block_rules(const Block& block, const Hash32& block_hash,
                                  const ChainBefore& before, const FeatureHooks& hooks,
                                  const ChainParams& params, PowCheck pow = PowCheck::required);

// The address text of the coinbase's first output when that output is a
// pay-to-public-key-hash script; none otherwise.
std::optional<std::string> coinbase_payout_address(std::string_view address_prefix,
                                                   std::span<const Transaction> txs);

// The fork-safety checkpoint of the network (`fork_checkpoint`): a block at
// its height must carry its hash.
Status check_fork_checkpoint(NetworkKind network, std::uint32_t height, const Hash32& hash);
// Each block's hash in order (index = height); the first error.
Status check_fork_checkpoints(NetworkKind network, std::span<const Block> blocks);

}  // namespace vove
