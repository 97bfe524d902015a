#pragma once
// Whether a block may follow a tip, as far as the coin itself is concerned:
// size, version, link, bits, merkle root, proof of work, time, coinbase,
// unique txids, every transaction's inputs and fees (with the feature fee
// rules), and the coinbase's claim on subsidy and fees.

#include <cstdint>
#include <unordered_set>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

using TxidSet = std::unordered_set<Hash32, Hash32Hasher>;

// consensus.initial_subsidy_atoms shifted right once per halving interval
// after block 1; 0 at height 0 and once the shift reaches 64.
std::uint64_t block_subsidy(const ChainParams& params, std::uint32_t height);

// The fee a non-coinbase transaction leaves the miner: its input-output
// delta `fee` less the melt burn, which must reach what the name, library
// and sale rules reserve for the miner at `height`.
Result<std::uint64_t> tx_net_miner_fee(const Transaction& tx, std::uint64_t fee, std::uint32_t height,
                                       const FeatureHooks& hooks, const ChainParams& params);

// Whether a check includes the header's proof of work. A block still to be
// mined (the miner's template) is checked without it, so that the nonce
// search never starts on a block that would be refused for another reason.
enum class PowCheck { required, skipped };

// The checks of check_block that ask nothing of the coins (size, version,
// link, bits, merkle root, proof of work, time, coinbase shape, unique
// txids), in its order and with its texts: a block that fails them fails
// check_block the same way whatever the chain holds. Returns the txids.
Result<TxidSet> check_block_alone(const Block& block, const Hash32& expected_prev, std::uint32_t height,
                                  std::uint32_t expected_bits, const ChainParams& params,
                                  PowCheck pow = PowCheck::required, const Hash32* block_hash = nullptr,
                                  std::span<const Hash32> txids = {});

// Checks `block` as the block at `height` on a chain whose tip hash is
// `expected_prev` and whose UTXO set is `utxos` (read only). Returns the
// txids of all its transactions. Changes nothing. `block_hash` and
// `txids` (all of them, in order), when given, are the block's own as
// already worked out, and are not worked out again.
Result<TxidSet> check_block(const Block& block, const UtxoMap& utxos, const Hash32& expected_prev,
                            std::uint32_t height, std::uint32_t expected_bits,
                            const FeatureHooks& hooks, const ChainParams& params,
                            PowCheck pow = PowCheck::required, const Hash32* block_hash = nullptr,
                            std::span<const Hash32> txids = {});

}  // namespace vove
