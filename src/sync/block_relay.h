#pragma once
// Pushing blocks to the relay targets over short connections of their own:
// the block `mine` just found, and a node's new tip after it accepted a
// block. Each message is encoded once for all targets; nothing is read back.

#include <cstdint>
#include <span>
#include <string_view>

#include "config/config.h"
#include "ledger/records.h"
#include "p2p/handshake.h"
#include "util/error.h"

namespace vove {

// The number of peers that took Block, Inv, Headers and Chain (the last two
// from 128 below the tip). 0 while `p2p.enabled` is false; the caller saves
// chain.json with the block first.
Result<std::uint64_t> relay_mined_block(const Config& config, const Block& block);

// The node's relay of its tip to every target but `source`: Version, Inv,
// Headers and Chain from 128 below the tip, counted when all four went out.
// Reads chain.json.
Result<std::uint64_t> relay_block(const Config& config, std::string_view source);
// The same from the node's own tip summary and its last blocks (`recent`
// starts at height `recent_start`), so that nothing reads chain.json.
Result<std::uint64_t> relay_block(const Config& config, std::string_view source, const TipSummary& tip,
                                  std::span<const Block> recent, std::uint32_t recent_start);

}  // namespace vove
