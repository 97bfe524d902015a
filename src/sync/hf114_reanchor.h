#pragma once
// Mainnet's repair of a local chain that disagrees with the official tip at
// its own height, or that grew on top of the official tip with blocks the
// official side does not carry: rebuilt from an official tail (else the full
// snapshot) so that it ends exactly on the official tip, even when that
// makes it shorter.

#include <cstdint>

#include "config/config.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// Off mainnet, or without tail URLs, a report with zero counters and no
// change. Fails only when the local chain cannot be loaded or a chain
// adopted from a tail cannot be saved.
Result<SyncReport> run_hf114_reanchor(const Config& config, std::uint64_t budget_ms);

}  // namespace vove
