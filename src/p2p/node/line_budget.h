#pragma once
// One budget for the unfinished lines of all a node's sessions: each
// session's line is bounded by `p2p.max_message_bytes`, but a full house of
// long partial lines would cost slots times that. When a line's next bytes
// would take the total past the budget, the inbound session whose partial
// line has the lowest rate (bytes since the line's first byte, divided by
// the time since then) is ended: the slow holders go, a line coming at wire
// speed keeps growing. A line younger than kYoungLineMs has too few
// receives for a rate and goes only when every older line is gone.
// Outbound sessions count but are never ended; a whole line counts until
// its reader's next read and is never chosen. The bytes go back whenever a
// line is whole and read past, fails, or its session ends.
//
//   PartialLineBudget budget(kPartialLineBudgetBytes);
//   auto account = budget.open([&] { (void)stream.shutdown(platform::ShutdownHow::both); });
//   PartialLineAccount* line = account.get();
//   reader.set_account(std::move(account));
//   ... if (line->ended()) the session ends with kLineBudgetError

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "p2p/framing.h"
#include "platform/mutex.h"
#include "util/error.h"

namespace vove {

inline constexpr std::size_t kPartialLineBudgetBytes = std::size_t{512} << 20;
inline constexpr std::uint64_t kYoungLineMs = 1000;
inline constexpr const char* kLineBudgetError = "partial line over the node's buffer budget";

// One partial line as the choice sees it.
struct PartialLineFacts {
    std::uint64_t id = 0;
    std::size_t bytes = 0;
    std::uint64_t first_byte_ms = 0;
};

// The line to end for room (see above), by id; none for no line.
std::optional<std::uint64_t> slowest_partial_line(std::span<const PartialLineFacts> lines, std::uint64_t now_ms);

class PartialLineBudget;

// One session's account (LineAccount for its reader).
class PartialLineAccount final : public LineAccount {
public:
    PartialLineAccount(PartialLineBudget& budget, std::uint64_t id) : budget_(budget), id_(id) {}
    ~PartialLineAccount() override;
    PartialLineAccount(const PartialLineAccount&) = delete;
    PartialLineAccount& operator=(const PartialLineAccount&) = delete;

    Status grow(std::size_t bytes) override;
    void complete() override;
    void release() override;
    // Whether the budget ended this session.
    bool ended() const;

private:
    PartialLineBudget& budget_;
    std::uint64_t id_;
};

class PartialLineBudget {
public:
    using Clock = std::function<std::uint64_t()>;  // monotonic ms

    explicit PartialLineBudget(std::size_t limit = kPartialLineBudgetBytes, Clock now_ms = {});
    PartialLineBudget(const PartialLineBudget&) = delete;
    PartialLineBudget& operator=(const PartialLineBudget&) = delete;

    // An account for one session. `end` ends an inbound session (it is
    // called under the budget's lock: it must only shut a socket down);
    // empty for an outbound one, which is never ended.
    std::unique_ptr<PartialLineAccount> open(std::function<void()> end);

    std::size_t limit() const { return limit_; }
    // Bytes of every line held now.
    std::size_t held() const;

private:
    friend class PartialLineAccount;
    struct Line {
        std::size_t bytes = 0;
        std::uint64_t first_byte_ms = 0;
        bool partial = false;
        bool ended = false;
        std::function<void()> end;
    };
    Status grow(std::uint64_t id, std::size_t bytes) VOVE_EXCLUDES(mutex_);
    void complete(std::uint64_t id) VOVE_EXCLUDES(mutex_);
    void release(std::uint64_t id) VOVE_EXCLUDES(mutex_);
    void close(std::uint64_t id) VOVE_EXCLUDES(mutex_);
    bool ended(std::uint64_t id) const VOVE_EXCLUDES(mutex_);
    std::uint64_t now() const;

    const std::size_t limit_;
    Clock now_ms_;
    // A leaf: nothing but a line's `end` (a socket shut down) runs under it.
    mutable platform::Mutex mutex_;
    platform::CondVar released_;
    std::map<std::uint64_t, Line> lines_ VOVE_GUARDED_BY(mutex_);
    std::uint64_t next_id_ VOVE_GUARDED_BY(mutex_) = 1;
    std::size_t held_ VOVE_GUARDED_BY(mutex_) = 0;
};

}  // namespace vove
