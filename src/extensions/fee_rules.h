#pragma once
// The name service's and the library's fee rules as the block check and
// mempool acceptance call them: the atoms of a transaction's fee that must go
// to the block's miner. Each reads only the transaction's outputs, the height
// and the configuration.

#include <cstdint>
#include <span>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The miner's share of the transaction's name registrations.
Result<std::uint64_t> zns_miner_fee_split(const ChainParams& params, std::span<const TxOut> outputs,
                                          std::uint32_t height);

// What the transaction's library post pages must pay the miner (0 without a post).
Result<std::uint64_t> library_fee(const ChainParams& params, std::span<const TxOut> outputs,
                                  std::uint32_t height);

}  // namespace vove
