#pragma once
// Whom to dial: the seeds, the peers the registry saw lately and the peer
// book, in one order, for the sync passes and the relays. Above the seed
// lists and the peer files it reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// Bootnodes and built-in seeds; then registry peers seen in the last hour
// (not after `now`), newest first, listen address before observed address,
// dialable ones only, the newest of each address group (`source_group`)
// before the rest, so one network's many identities cannot fill the front;
// then the peer book in byte order. Only an unreadable book is an error.
Result<std::vector<std::string>> bootstrap_peer_candidates(const Config& config, std::uint64_t now);

// The default seeds, the configured seeds and the bootstrap candidates, cut
// to `count` (the book is read even for a count of 0).
Result<std::vector<std::string>> select_relay_targets(const Config& config, std::size_t count);

// The relay target count of the node's relays, mined blocks and relay-mempool.
std::size_t relay_target_count(const Config& config);

}  // namespace vove
