#pragma once
// A whole file's bytes, for tests and benchmarks that look at what the
// program wrote or load a fixture: the program's own safe read, without a
// size bound, its failures as plain errors.

#include <filesystem>
#include <string>
#include <utility>

#include "platform/files.h"
#include "util/error.h"

namespace vove::testing {

inline Result<std::string> read_file(const std::filesystem::path& path) {
    auto text = platform::read_file_checked(path);
    if (!text) return fail(std::move(text).error().error);
    return std::move(*text);
}

}  // namespace vove::testing
