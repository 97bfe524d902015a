#pragma once
// The checks a run's configuration passes before its command, and loading it.
// They sit above every subsystem because the rules parse addresses, compact
// bits, second-asset units and names with those subsystems' own parsers;
// the settings themselves (src/config) stay below the ledger.

#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// The ordered sanity rules; the first failing rule is the error.
Status validate_config(const Config& config);

// The configuration is read from a regular file or a pipe (`--config <(...)`):
// at most 1 MiB, and a pipe that gives no byte for 3 s is an error, so a
// device or a FIFO nobody writes to ends the run instead of holding it.
inline constexpr std::uint64_t kConfigMaxBytes = 1 << 20;
inline constexpr std::uint64_t kConfigPipeIdleMs = 3'000;

// Read, parse, presets, validation: what every run does before its command.
Result<Config> load_config(std::string_view path);

}  // namespace vove
