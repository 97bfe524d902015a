#pragma once
// The process environment.

#include <optional>
#include <string>
#include <string_view>

namespace vove::platform {

// The variable's value, or none when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vove::platform
