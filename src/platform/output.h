#pragma once
// The process's standard output, with its first write failure remembered.
// The C++ stream and stdio share one buffer (what std::cout writes goes
// through stdio's stdout), so output keeps its order; a failure anywhere
// (an implicit flush of a full buffer, a handler's explicit flush, the final
// one) keeps the operating system's reason for the report at exit.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vove::platform {

// Routes std::cout through the recording buffer. Call once, first thing.
void track_stdout_failures();

// Writes everything still buffered; the first failure of any write to stdout
// since tracking began is the error, with the operating system's text.
Status flush_stdout_checked();

// Lines to stdout for a thread that must never wait for stdout's reader (a
// pipe nobody reads, a terminal on hold): each line goes out whole now, or
// not at all. Pipes and terminals are written through a descriptor of their
// own in non-blocking mode (the one the process shares with others keeps
// its mode), sockets without waiting; a regular file takes every line. A
// line that a terminal or a socket took only in part is finished before any
// other goes out, so lines are never cut. It writes past std::cout's
// buffer: flush that first.
class NonBlockingStdout {
public:
    // Writes `line` and a line feed; false when nothing of it could be
    // written now (stdout full, gone or failing): the line is dropped.
    bool write_line(std::string_view line);

private:
    // What a partial write left of the last line.
    std::string rest_;
};

// Writes what it can of `bytes` to stdout now, without waiting, as
// NonBlockingStdout does; how many bytes went out (0 when none could).
std::size_t write_stdout_now(std::string_view bytes);
// The same for stderr (write_stderr_line's way once stderr never waits).
std::size_t write_stderr_now(std::string_view bytes);

}  // namespace vove::platform
