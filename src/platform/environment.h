#pragma once
// The process environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vove::platform {

// The variable's value, or none when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

// This process's id (unique among the running processes of the machine).
std::uint64_t process_id();

}  // namespace vove::platform
