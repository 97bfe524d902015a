#pragma once
// The genesis block of a configuration and the in-memory ledger every command
// and the node work on.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The chain as one plain value: copy it to try changes, replace it on
// success. Holds no feature state; feature rules rebuild theirs from blocks.
struct ChainState {
    std::string network;                 // network.name when the state was made
    std::vector<Block> blocks;           // genesis first; index = height; never empty
    std::vector<Transaction> mempool;    // admission order
    UtxoMap utxos;                       // every unspent output of blocks 1..tip

    std::uint32_t tip_height() const { return static_cast<std::uint32_t>(blocks.size() - 1); }
    const Block& tip() const { return blocks.back(); }
    bool operator==(const ChainState&) const = default;
};

// The tip's header hash and height; 32 zero bytes and 0 for a chain with no
// blocks (a state read from a damaged file may have none).
Hash32 chain_tip_hash(const ChainState& chain);
std::uint32_t chain_tip_height(const ChainState& chain);

// What a chain announces of itself: height, tip hash and chain work.
struct TipSummary {
    std::uint32_t height = 0;
    std::string tip_hash;  // 64 lowercase hex digits; zeros for an empty chain
    std::string work;      // lowercase hex without leading zeros; "0" when none
};

// Height, tip hash and chain work of a block list (genesis first). A work
// that cannot be computed is "0".
TipSummary summarize_tip(std::span<const Block> blocks);

// One transaction: version 1, locktime 0, a null input whose script is the
// text "ZAV genesis:<network name>", sequence 0xffffffff, no outputs. The
// header takes consensus.version, genesis_time, genesis_bits and
// genesis_nonce; its merkle root is that transaction's txid.
Result<Block> build_genesis_block(const ChainParams& params);

// A state holding only the genesis block, with no mempool and no coins.
Result<ChainState> new_chain_state(const ChainParams& params);

}  // namespace vove
