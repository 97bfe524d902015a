#pragma once
// Synchronisation commands. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `sync`
Status cmd_sync(const Config& config);
// `relay-mempool`
Status cmd_relay_mempool(const Config& config);

}  // namespace vove
