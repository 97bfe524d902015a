#pragma once
// Running an external program as a child process and waiting for it.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vove::platform {

// How a child ended: its exit code, or the signal that killed it. A child
// killed by a signal has no exit code; reading one would report a crash as
// success.
struct ProcessExit {
    bool signaled = false;
    int code = 0;    // the exit code when not signaled
    int signal = 0;  // the signal number when signaled

    bool success() const { return !signaled && code == 0; }
    // "exit code: N", or "killed by signal N".
    std::string status_text() const;
};

// Starts `program`, found through PATH, with exactly `args` after argv[0]
// and no shell in between, inheriting standard input, output and error; the
// child starts with an empty signal mask and SIGPIPE at its default. Waits
// for it without a time limit (interrupted waits are retried). Fails only
// when the child cannot be started or waited for, with the OS error.
Result<ProcessExit> run_process(std::string_view program, const std::vector<std::string>& args);

// Creates a new empty file at `path` for this process alone: it must not
// exist yet (a planted file or symbolic link is refused, never followed)
// and gets mode 0600.
Status create_exclusive_file(const std::string& path);

}  // namespace vove::platform
