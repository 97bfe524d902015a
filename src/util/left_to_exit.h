#pragma once

#include <utility>

namespace vove {

// Called by the program's own entry: the process runs one command and
// ends. Tests and harnesses, which run many commands in one process, never
// call it.
void mark_process_ends_with_command();
bool process_ends_with_command();

namespace left_to_exit_detail {
// Never destroyed through a Kept*, so it needs no virtual destructor.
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

// Owns a value that is left to the end of the process when the process ends
// with the command, instead of destroyed with its scope. A replayed chain is
// millions of small allocations: freeing them one by one takes a command
// more than a tenth of its time, for memory the exit gives back at once.
// Where the process goes on, the value is destroyed as usual.
//
// The holder takes the value at its birth and hands out only references, so
// no copy of it can be left behind to be destroyed the slow way, and no
// holder can outlive what it keeps. Moving the holder (out of a function
// that opens it) moves which holder keeps it, never the value itself.
//
//   LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, hooks)));
//   StoredChain& stored = *kept;
template <class T>
class LeftToExit {
public:
    explicit LeftToExit(T&& value) : kept_(new left_to_exit_detail::KeptValue<T>(std::move(value))) {}
    LeftToExit(LeftToExit&& other) noexcept : kept_(std::exchange(other.kept_, nullptr)) {}
    LeftToExit(const LeftToExit&) = delete;
    LeftToExit& operator=(const LeftToExit&) = delete;
    LeftToExit& operator=(LeftToExit&&) = delete;
    ~LeftToExit() {
        if (kept_ == nullptr) return;  // moved to another holder
        if (process_ends_with_command())
            left_to_exit_detail::keep(kept_);
        else
            delete kept_;
    }

    T& operator*() { return kept_->value; }
    const T& operator*() const { return kept_->value; }
    T* operator->() { return &kept_->value; }
    const T* operator->() const { return &kept_->value; }

private:
    left_to_exit_detail::KeptValue<T>* kept_;
};

}  // namespace vove
