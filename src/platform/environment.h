#pragma once
// The process environment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vove::platform {

// The variable's value, or none when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

// The system's directory for temporary files (TMPDIR, as the C++ library
// reads it), or /tmp when it names none that exists.
std::filesystem::path temp_directory();

// This process's id (unique among the running processes of the machine).
std::uint64_t process_id();

}  // namespace vove::platform
