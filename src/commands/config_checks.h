#pragma once
// The checks a run's configuration passes before its command, and loading it.
// They sit above every subsystem because the rules parse addresses, compact
// bits, second-asset units and names with those subsystems' own parsers;
// the settings themselves (src/config) stay below the ledger.

#include <string_view>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// The ordered sanity rules; the first failing rule is the error.
Status validate_config(const Config& config);

// Read, parse, presets, validation: what every run does before its command.
Result<Config> load_config(std::string_view path);

}  // namespace vove
