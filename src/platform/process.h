#pragma once
// Running an external program as a child process and waiting for it.

#include <chrono>
#include <optional>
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
    // Ended by us because it outlived its time limit (then `signaled`).
    bool timed_out = false;
    std::chrono::milliseconds time_limit{0};

    bool success() const { return !timed_out && !signaled && code == 0; }
    // "exit code: N", "killed by signal N", or "timed out after N ms".
    std::string status_text() const;
};

// A bound on a child's life: once `limit` has passed the child gets SIGTERM,
// and SIGKILL when it is still there `grace` later; it is reaped either way.
struct ProcessDeadline {
    std::chrono::milliseconds limit;
    std::chrono::milliseconds grace{500};
};

// Starts `program`, found through PATH, with exactly `args` after argv[0]
// and no shell in between, inheriting standard input, output and error (once
// stderr never waits, a pipe whose lines are passed on to it instead:
// stop_waiting_for_stderr in stderr_lines.h); the child starts with an
// empty signal mask and SIGPIPE at its default. Waits
// for it (interrupted waits are retried), at most until `deadline` when one
// is given. Fails only when the child cannot be started or waited for, with
// the OS error; a child ended for its deadline is an exit with `timed_out`.
Result<ProcessExit> run_process(std::string_view program, const std::vector<std::string>& args,
                                std::optional<ProcessDeadline> deadline = std::nullopt);

// For a process that serves until it is stopped: a write to a pipe or
// socket whose reader has gone (the log reader on its stdout or stderr, say)
// then fails with an error instead of ending the process.
void keep_running_when_readers_go();

// Creates a new empty file at `path` for this process alone: it must not
// exist yet (a planted file or symbolic link is refused, never followed)
// and gets mode 0600.
Status create_exclusive_file(const std::string& path);

}  // namespace vove::platform
