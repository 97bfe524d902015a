#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace vove::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vove::platform
