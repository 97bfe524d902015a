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
#include "mining/synthetic_chain.h"
#include "pools/fold.h"
#include "util/error.h"

namespace vove {

// A pool action paid from `coin`: the marker output (pools.marker_output_atoms),
// `to_protocol` atoms to the protocol address and `fee` left as fee; the
// manager is the synthetic miner, whose coin authorizes it.
Result<Transaction> synthetic_pool_action(const SyntheticChain& chain, const Config& config,
                                          const OutPoint& coin, const std::string& record,
                                          std::uint64_t to_protocol, std::uint64_t fee);
// The record texts as the pool commands write them.
std::string pool_create_record(const std::string& name, const std::string& manager,
                               std::uint16_t commission_bps, std::uint32_t capacity_slots);
std::string pool_topup_record(const Hash32& pool_id, const std::string& manager,
                              std::uint32_t extra_slots);
std::string pool_commission_record(const Hash32& pool_id, const std::string& manager,
                                   std::uint16_t bps);
std::string pool_rename_record(const Hash32& pool_id, const std::string& manager,
                               const std::string& name);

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

}  // namespace vove
