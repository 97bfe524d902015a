#pragma once
// Commands of the node as a whole: set up, inspect and check the data directory. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `init`
Status cmd_init(const Config& config);
// `info`
Status cmd_info(const Config& config);
// `validate`
Status cmd_validate(const Config& config);
// `preflight`
Status cmd_preflight(const Config& config);
// `mempool`
Status cmd_mempool(const Config& config);

}  // namespace vove
