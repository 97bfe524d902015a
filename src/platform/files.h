#pragma once
// Whole-file access over POSIX. Failures carry the operating system's text
// ("No such file or directory (os error 2)") and nothing else; callers add
// their own context.

#include <filesystem>
#include <string>

#include "util/error.h"

namespace vove::platform {

// The OS error text for an errno value, as every file failure shows it.
std::string os_error_text(int errnum);
Error os_error(int errnum);

struct ReadFailure {
    Error error;
    bool not_found = false;  // true only for "no such file"
};

// Reads a whole stored file (chain, wallet, outbox, peer files). Only a
// regular file is read, after following symlinks: a FIFO, a device, a socket
// or a directory fails at once ("<path> is not a regular file (a FIFO)")
// instead of hanging or reading without end, and the read stops at the size
// the file had when opened. On failure tells apart "no such file" from every
// other failure, so callers never mistake an unreadable file for an absent one.
std::expected<std::string, ReadFailure> read_file_checked(const std::filesystem::path& path);
// Reads a whole file of any readable kind but a directory (the configuration
// may come through a pipe).
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vove::platform
