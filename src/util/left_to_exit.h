#pragma once

#include <new>
#include <utility>

namespace vove {

// Called by the program's own entry: the process runs one command and
// ends. Tests and harnesses, which run many commands in one process, never
// call it.
void mark_process_ends_with_command();
bool process_ends_with_command();

namespace left_to_exit_detail {
// Never destroyed, so it needs no virtual destructor.
struct Kept {
    Kept* next = nullptr;
};
template <class T>
struct KeptValue final : Kept {
    explicit KeptValue(T&& v) : value(std::move(v)) {}
    T value;
};
// Links `kept` into a list that a global holds until the process ends, so
// that a leak checker sees it reachable rather than lost.
void keep(Kept* kept);
}  // namespace left_to_exit_detail

// Leaves `value` to the end of the process when the process ends with the
// command, instead of destroying it with its scope. A replayed chain is
// millions of small allocations: freeing them one by one takes a command
// more than a tenth of its time, for memory the exit gives back at once.
// Where the process goes on, the value is destroyed as usual. Declare it
// after `value`, so that it runs first as the scope ends, on every path.
template <class T>
class LeftToExit {
public:
    explicit LeftToExit(T& value) : value_(value) {}
    LeftToExit(const LeftToExit&) = delete;
    LeftToExit& operator=(const LeftToExit&) = delete;
    ~LeftToExit() {
        if (!process_ends_with_command()) return;
        // Without memory for the holder the value is simply destroyed.
        auto* kept = new (std::nothrow) left_to_exit_detail::KeptValue<T>(std::move(value_));
        if (kept) left_to_exit_detail::keep(kept);
    }

private:
    T& value_;
};

}  // namespace vove
