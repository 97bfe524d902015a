#pragma once
// Peer reports. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `peers`
Status cmd_peers(const Config& config);
// `peers-raw`
Status cmd_peers_raw(const Config& config);

}  // namespace vove
