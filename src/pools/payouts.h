#pragma once
// PPLNS payouts of pool blocks: the pool coinbase script, the split of a
// reward between the manager's commission and the miners by their shares in
// the window, and the coinbase outputs that carry it.

#include <cstdint>
#include <string>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "pools/registry.h"
#include "pools/shares.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

struct PplnsEntry {
    std::string address;
    u128 weight = 0;
    u128 amount = 0;
    bool operator==(const PplnsEntry&) const = default;
};

struct PplnsPayout {
    Hash32 pool_id{};
    u128 total_weight = 0;
    u128 commission = 0;
    u128 distributable = 0;
    std::string manager_address;
    std::vector<PplnsEntry> entries;  // weight > 0, address byte order
    std::uint16_t commission_bps = 0;
    bool operator==(const PplnsPayout&) const = default;
};

// Height (u32 LE), extra nonce (u64 LE), "/ZAV Core v1.4.8/", "POOLBLOCK1|"
// and the pool id as 64 lowercase hex digits: 104 bytes.
Bytes pool_coinbase_script(std::uint32_t height, std::uint64_t extra_nonce, const Hash32& pool_id);

// The split of `reward` for `pool` over its miners' weights: the commission
// (rounded down), then each miner's exact share rounded down, the leftover
// atoms one each by remainder (largest first, then address). "pool has no
// shares in PPLNS window", "commission overflow", "commission exceeds
// total", "payout overflow".
Result<PplnsPayout> compute_pplns_payout(const PoolRecord& pool,
                                         const ShareWindow::Weights* weights, u128 reward);

// The coinbase outputs of a payout: the commission to the manager (when not
// zero), then every non-zero miner amount in address order.
Result<std::vector<TxOut>> pool_payout_outputs(const PplnsPayout& payout, const ChainParams& params);

// The payout of `pool_id` for a block on top of the chain whose pool state
// is `registry` and `window`; the reward must fit 64 bits ("pool reward
// overflow") for the outputs.
Result<PplnsPayout> compute_pplns_payouts(const PoolRegistry& registry, const ShareWindow& window,
                                          const Hash32& pool_id, u128 reward);
Result<std::vector<TxOut>> pool_coinbase_outputs(const PoolRegistry& registry,
                                                 const ShareWindow& window, const Hash32& pool_id,
                                                 u128 reward, const ChainParams& params);

}  // namespace vove
