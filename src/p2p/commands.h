#pragma once
// The node command. The node gets a configuration of its own, since its threads outlive any borrow. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `node`
Status run_p2p_node(Config config);

}  // namespace vove
