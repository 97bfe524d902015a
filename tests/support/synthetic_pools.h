#pragma once
// Pool transactions and pool blocks for synthetic chains (tests, benchmarks,
// the chain generator): marker transactions paid from the synthetic miner's
// coins, signed shares, and pool blocks whose coinbase pays the PPLNS split.

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "ledger/signature.h"
#include "pools/fold.h"
#include "support/synthetic_chain.h"
#include "util/error.h"

namespace vove {

// A pool action paid from `coin`: the marker output (pools.marker_output_atoms),
// `to_protocol` atoms to the protocol address and `fee` left as fee; the
// manager is the synthetic miner, whose coin authorizes it.
Result<Transaction> synthetic_pool_action(const SyntheticChain& chain, const Config& config,
                                          const OutPoint& coin, const std::string& record,
                                          std::uint64_t to_protocol, std::uint64_t fee);
// A share of `miner` (its text as written) for `pool_id` on the parent at
// `parent_height` of `blocks`: the first nonce from `nonce` on that meets the
// share target, signed with `key`.
Result<Transaction> synthetic_pool_share(const Config& config, std::span<const Block> blocks,
                                         const SecretKey& key, const std::string& miner,
                                         const Hash32& pool_id, std::uint32_t parent_height,
                                         std::uint64_t nonce = 0);

// A pool block for `pool_id` at the chain's next height holding `txs`, its
// coinbase paying the split of subsidy and fees by `fold` (the fold of the
// chain's blocks).
Result<Block> synthetic_pool_block(const SyntheticChain& chain, const Config& config,
                                   const PoolFold& fold, const Hash32& pool_id,
                                   std::vector<Transaction> txs);

// The shape of a generated pool chain (the chain generator's pools mode).
struct SyntheticPoolChainShape {
    std::uint32_t blocks = 0;
    std::uint32_t seed = 1;
    std::uint32_t pools = 8;
    std::uint32_t miners = 64;
    // At most this many shares a block (and never more than the limit).
    std::uint32_t shares_per_block = 16;
};

// A valid chain of `shape.blocks` blocks on top of the genesis block, the
// same for the same configuration and shape: the synthetic miner gathers
// its coinbases to create the pools (one at a time, as soon as it can pay),
// renames one now and then; miners (keys drawn from the seed, each keeping
// to one pool) send shares on recent parents; every tenth block whose pool
// has shares in its window is a pool block paying their split.
Result<SyntheticChain> make_synthetic_pool_chain(const Config& config,
                                                 const SyntheticPoolChainShape& shape);

}  // namespace vove
