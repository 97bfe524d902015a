#pragma once
// The process's standard output, with its first write failure remembered.
// The C++ stream and stdio share one buffer (what std::cout writes goes
// through stdio's stdout), so output keeps its order; a failure anywhere
// (an implicit flush of a full buffer, a handler's explicit flush, the final
// one) keeps the operating system's reason for the report at exit.

#include "util/error.h"

namespace vove::platform {

// Routes std::cout through the recording buffer. Call once, first thing.
void track_stdout_failures();

// Writes everything still buffered; the first failure of any write to stdout
// since tracking began is the error, with the operating system's text.
Status flush_stdout_checked();

}  // namespace vove::platform
