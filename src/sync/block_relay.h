#pragma once
// Pushing blocks to the relay targets over short connections of their own:
// the block `mine` just found, and a node's new tip after it accepted a
// block. Each message is encoded once for all targets; every target goes
// through one RelayConnection (sync/relay_common.h).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "p2p/handshake.h"
#include "util/error.h"

namespace vove {

// The number of peers that took Block, Inv, Headers and Chain (the last two
// from 128 below the tip). 0 while `p2p.enabled` is false; the caller saves
// chain.json with the block first.
Result<std::uint64_t> relay_mined_block(const Config& config, const Block& block);

// The blocks a tip relay carries in its Headers and Chain: from 128 below
// the tip (from 0 on a shorter chain), at most `p2p.max_blocks_per_message`.
struct RelayWindow {
    std::uint32_t start = 0;
    std::vector<Block> blocks;
};
RelayWindow relay_window(const Config& config, std::span<const Block> chain);

// The node's relay of its tip to every target but `source`: Version, Inv,
// Headers and Chain over the tip's relay window, counted when all four were
// delivered. Reads chain.json.
Result<std::uint64_t> relay_block(const Config& config, std::string_view source);
// The same from a tip summary and the relay window of that chain (taken by
// the caller, the node under its chain mutex), so that nothing reads
// chain.json.
Result<std::uint64_t> relay_block(const Config& config, std::string_view source, const TipSummary& tip,
                                  const RelayWindow& window);
// The same relay with every target on a thread of its own, side by side (a
// target the system refuses a thread goes without): a dead target costs the
// others nothing, and the relay ends within one target's timeouts (a 2 s
// connect, a 2 s greeting wait, a 4 s send and a 2 s close wait) however
// many targets there are. For a pass that relays once its sessions end.
Result<std::uint64_t> relay_block_side_by_side(const Config& config, std::string_view source, const TipSummary& tip,
                                               const RelayWindow& window);

}  // namespace vove
