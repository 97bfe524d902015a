#pragma once
// Work spread over the machine's cores with std::thread.

#include <cstddef>
#include <functional>

namespace vove::platform {

// The number of hardware threads, at least 1.
unsigned hardware_threads();

// Splits [0, count) into contiguous ranges and runs `work(begin, end)` for each
// on up to `max_threads` threads (0 = all cores); the calling thread takes a
// share too. Returns when every range is done. `work` must not throw. When
// the system refuses a thread, the threads already running (and the caller)
// do the rest.
void parallel_ranges(std::size_t count, unsigned max_threads,
                     const std::function<void(std::size_t begin, std::size_t end)>& work);

// Runs `work` on a new thread that nobody joins. False when the system
// refuses the thread (then `work` never runs). `work` must not throw.
bool spawn_detached(std::function<void()> work);

// Test hook: while set, starting a worker thread fails as when the system
// has no thread to give.
void set_thread_start_failure_for_testing(bool fail);

}  // namespace vove::platform
