#pragma once
// The pieces of `pool-mine` that tests reach on their own: the pool block's
// template and the search for one pool block on a chain snapshot.

#include <cstdint>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "mining/block_template.h"
#include "util/error.h"

namespace vove {

// The template without the transactions that melt ZAV (and their fees): a
// pool block pays its whole reward out by shares, which leaves no room for
// a burn, so melts wait for a solo block.
BlockTemplate leave_out_melts(BlockTemplate tmpl, const Config& config, std::uint32_t height);

// A pool block for `pool_id` on the tip of `chain`, its proof of work found:
// for each extra nonce the gate, the pool, the template, the reward, the
// PPLNS coinbase and the block are built again. Errors are those that end an
// iteration with the not-mined report ("pooled mining activates at block
// #N", "unknown pool_id", "pool has no shares in PPLNS window", ...).
Result<Block> find_pool_block(const LoadedChain& chain, const Config& config, const Hash32& pool_id,
                              std::uint8_t duty, std::uint32_t last_nonce = 0xffffffffu);

}  // namespace vove
