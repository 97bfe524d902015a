#pragma once
// Builds valid chains quickly, for the chain generator tool, tests and
// benchmarks: blocks with a coinbase to one fixed key, mined against the
// configuration's required bits, and signed payments from that key. Blocks
// are appended without validation; open or connect them to check them.

#include <cstdint>
#include <span>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/signature.h"
#include "util/error.h"

namespace vove {

class SyntheticChain {
public:
    static Result<SyntheticChain> start(const Config& config);

    const ChainState& state() const { return state_; }
    ChainState& state() { return state_; }
    const Address& miner() const { return miner_; }
    std::uint32_t next_height() const { return static_cast<std::uint32_t>(state_.blocks.size()); }

    // A mined block at the next height holding a coinbase (subsidy plus the
    // fees of `txs`, paid to the miner) followed by `txs`.
    Result<Block> make_block(std::vector<Transaction> txs) const;
    // The same with a coinbase of the caller's (a pool block's, say).
    Result<Block> make_block_with_coinbase(Transaction coinbase, std::vector<Transaction> txs) const;
    // The fees `txs` leave (inputs found in the chain's coins, less outputs).
    std::uint64_t fees_of(std::span<const Transaction> txs) const;
    // Appends a block and applies it to the UTXO set (no checks).
    Status push(Block block);
    // make_block, then push.
    Result<Block> add_block(std::vector<Transaction> txs = {});

    // A signed payment from the miner's coin at `coin`: output 0 pays
    // `amounts[0]` to `to`, and so on, then the `extra` outputs (marker
    // records, say); the rest less `fee` returns to the miner as a last output
    // (left out when 0).
    Result<Transaction> pay(const OutPoint& coin, const Address& to,
                            const std::vector<std::uint64_t>& amounts, std::uint64_t fee,
                            std::span<const TxOut> extra = {}) const;

    // A signed transaction spending several of the miner's coins into one
    // coin of the miner, less `fee`.
    Result<Transaction> gather(std::span<const OutPoint> coins, std::uint64_t fee) const;

private:
    SyntheticChain(const Config& config, ChainState state);
    Config config_;
    ChainState state_;
    SecretKey key_;
    CompressedPublicKey public_key_{};
    Address miner_;
};

// The outpoint of output `vout` of `tx`.
OutPoint outpoint_of(const Transaction& tx, std::uint32_t vout);

}  // namespace vove
