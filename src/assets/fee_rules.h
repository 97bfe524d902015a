#pragma once
// The second asset's fee rules as the block check and mempool acceptance
// call them: what a melt burns and what a sale purchase must leave to the
// miner. Each reads only the transaction's outputs, the height and the
// configuration.

#include <cstdint>
#include <span>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// ZAV atoms that the transaction's melt action burns (0 without an infusion
// marker or for an infuse action).
Result<std::uint64_t> melt_burn_atoms(const ChainParams& params, std::span<const TxOut> outputs,
                                      std::uint32_t height);

// ZAV atoms of the public sale's fee that the transaction must leave to the
// miner (0 when the sale is not active or nothing is bought).
Result<std::uint64_t> yov_sale_miner_fee(const ChainParams& params, std::span<const TxOut> outputs,
                                         std::uint32_t height);

}  // namespace vove
