#pragma once
// Work spread over the machine's cores with std::thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vove::platform {

// The number of hardware threads, at least 1.
unsigned hardware_threads();

// Splits [0, count) into contiguous ranges and runs `work(begin, end)` for each
// on up to `max_threads` threads (0 = all cores); the calling thread takes a
// share too. Returns when every range is done. `work` must not throw. The
// other threads are the process's workers, started once and kept for every
// later call; a call never waits for one to come free (the caller runs what
// none has taken), so `work` may itself call parallel_ranges. When the
// system refuses a thread, the workers already running (and the caller) do
// the rest.
void parallel_ranges(std::size_t count, unsigned max_threads,
                     const std::function<void(std::size_t begin, std::size_t end)>& work);

// Two unrelated jobs at once: runs `first` and `second` once each, side by
// side when a worker is free (the caller runs one of them), one after the
// other on the caller when none is; returns when both are done. Neither may
// throw.
void run_side_by_side(const std::function<void()>& first, const std::function<void()>& second);

// Plans the heap for bulk work across threads; called once when the
// process starts. Left to itself the allocator grows each thread's arena a
// page at a time, every step a protection change that stops every core
// running the process (thousands in one chain open), gives large buffers
// fresh mappings whose pages fault in again each time, and hands freed tops
// back only to fault them in again. Planned instead: arenas grow in steps
// of 64 MiB of address space (pages are still only touched as used), buffers
// below 32 MiB come from the arenas, and a freed top is kept up to 128 MiB.
void plan_heap_for_bulk_work();

// The calling thread's part of that plan: the next kBulkThreadHeapBytes of
// its heap are asked to come in huge pages where the system grants them, so
// that a thread filling its heap takes a fault per 2 MiB rather than per
// page (memory is still only touched as used). plan_heap_for_bulk_work runs
// it for its caller, the kept pool's workers as each starts.
inline constexpr std::size_t kBulkThreadHeapBytes = std::size_t{16} << 20;
void plan_thread_heap_for_bulk_work();

// Makes about `bytes` of the calling thread's heap resident ahead of its
// allocations, so that a thread about to allocate that much on a critical
// path does not take a page fault per page it touches (a fault costs
// several microseconds, far more under virtualization; the kernel fills the
// pages in one call for a fraction of that). Only effective with the plan
// above (a freed top is kept); otherwise, or where the kernel cannot fill
// pages ahead, it changes nothing.
void prefault_thread_heap(std::size_t bytes);

// Runs `work` on a new thread that nobody joins. False when the system
// refuses the thread (then `work` never runs). `work` must not throw.
bool spawn_detached(std::function<void()> work);

// A thread whose starter waits for it to be gone. The end of `work` is not
// yet that: the thread's thread_local objects (a buffer a function keeps
// per thread) are destroyed after it, and until then the thread holds
// them. join() returns once they are. Dropping a handle, or assigning
// another over it, joins its thread the same way; detach() lets the thread
// run on unwaited for, as spawn_detached's do, for an owner that must not
// wait (the thread then holds whatever it uses). A handle dropped on its
// own thread, which cannot wait for itself, lets it go; join() is never
// called there.
//
//   auto relay = platform::JoinableThread::start([queue] { run(queue); });
//   if (!relay) ...;  // the system refused the thread; `work` never runs
//   relay->join();    // or let `relay` go out of scope
class JoinableThread {
public:
    // Empty when the system refuses the thread. `work` must not throw.
    static std::optional<JoinableThread> start(std::function<void()> work);
    JoinableThread(JoinableThread&& other) noexcept = default;
    // Joins the thread this handle held, then takes `other`'s.
    JoinableThread& operator=(JoinableThread&& other) noexcept;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    ~JoinableThread();
    void join();
    void detach();

private:
    explicit JoinableThread(std::thread thread) : thread_(std::move(thread)) {}
    // Joins the thread held, or on that thread itself detaches it.
    void let_go() noexcept;
    std::thread thread_;
};

// A count that one thread waits on and others add to: the hand-over of
// work to a thread that waits for it. Adding costs no system call while
// nobody waits, and a wake-up costs one call on each side (a condition
// variable adds a third: the woken thread's release of its mutex).
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    void post();
    // Takes one from the count, waiting up to `timeout` for it; false when
    // the time ran out first.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vove::platform
