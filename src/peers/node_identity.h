#pragma once
// Who this node says it is: a stable node id kept in the data directory, and
// optionally the address its miner is paid to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// node_id holds one id, node-identity.json one address: a larger file is not
// one they were meant to be and is read as unusable, never in full.
inline constexpr std::uint64_t kNodeIdMaxBytes = 1 << 20;
inline constexpr std::uint64_t kNodeIdentityMaxBytes = 1 << 20;

// The id in `data_dir`/node_id: the file's text trimmed, when it is at least
// 16 hex digits (kept as written). Otherwise a new id of 32 lowercase hex
// digits is made and published. Writers racing on a missing file all return
// the one id that got published first. A node_id that is a link to a missing
// file is the error naming the link; so is one whose file lies outside the
// data directory (links followed) and is neither an id nor blank, or cannot
// be read: "<file> is not a node id; not replacing it". Nothing is written
// then, and that file is never moved or removed.
Result<std::string> load_or_create_node_id(const std::filesystem::path& data_dir);

// `mining.miner_address` trimmed when not blank, else the trimmed
// `miner_address` of `data_dir`/node-identity.json (a file this system reads
// but never writes); none when blank, missing or unusable.
std::optional<std::string> resolve_miner_address(const Config& config);

}  // namespace vove
