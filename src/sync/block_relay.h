#pragma once
// Pushing a block the `mine` command just found to the relay targets.

#include <cstdint>

#include "config/config.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The number of peers that took the block. 0 while `p2p.enabled` is false;
// the caller saves chain.json with the block before calling.
Result<std::uint64_t> relay_mined_block(const Config& config, const Block& block);

}  // namespace vove
