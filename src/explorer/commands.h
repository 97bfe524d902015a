#pragma once
// The explorer-api command: serves until the process is stopped. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `explorer-api`
Status run_explorer_server(const Config& config, const std::string& bind);

}  // namespace vove
