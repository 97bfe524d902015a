#pragma once
// One deadline for a whole operation on the monotonic clock: every step it
// runs and every address a step tries take what remains of it, never a fresh
// budget of their own, so an operation with a budget ends within it (a
// download may run on to its client's whole-second limit and grace; see
// http_download.h).

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace vove {

class Deadline {
public:
    explicit Deadline(std::uint64_t budget_ms) {
        const std::uint64_t now = platform::monotonic_ms();
        at_ = now > UINT64_MAX - budget_ms ? UINT64_MAX : now + budget_ms;
    }

    // Whole milliseconds left, 0 once the deadline has passed.
    std::uint64_t remaining() const {
        const std::uint64_t now = platform::monotonic_ms();
        return now >= at_ ? 0 : at_ - now;
    }
    // The instant itself, in platform::monotonic_ms() terms.
    std::uint64_t at() const { return at_; }

    // The budget of a step that takes up to `cap` and needs at least `floor`
    // to be of use: min(cap, remaining), or nothing when less than the floor
    // remains. A step that cannot finish within what remains is not started.
    std::optional<std::uint64_t> budget(std::uint64_t cap, std::uint64_t floor) const {
        const std::uint64_t left = remaining();
        if (left < floor || left == 0) return std::nullopt;
        return left < cap ? left : cap;
    }

private:
    std::uint64_t at_ = 0;
};

}  // namespace vove
