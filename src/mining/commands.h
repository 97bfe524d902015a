#pragma once
// The mine command. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// `mine`
Status cmd_mine(const Config& config, const NodeServices& node, std::uint32_t blocks, const std::optional<std::string>& miner_address);

}  // namespace vove
