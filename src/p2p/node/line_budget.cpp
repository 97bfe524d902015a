#include "p2p/node/line_budget.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace vove {

namespace {

// How long a line waits for the bytes of the sessions ended for it to go
// back. Their threads wake at once from the shut-down socket; past this (a
// machine too loaded to run them) the line takes its bytes anyway, the
// excess being what is already on its way back.
constexpr std::uint64_t kReleaseWaitMs = 2000;

}  // namespace

std::optional<std::uint64_t> slowest_partial_line(std::span<const PartialLineFacts> lines, std::uint64_t now_ms) {
    const PartialLineFacts* slowest = nullptr;
    bool slowest_young = false;
    for (const PartialLineFacts& line : lines) {
        const std::uint64_t age = now_ms - std::min(now_ms, line.first_byte_ms);
        const bool young = age < kYoungLineMs;
        if (slowest != nullptr) {
            if (young != slowest_young) {
                if (young) continue;
            } else {
                // bytes / age below the slowest's: compared crosswise, ages
                // of at least 1 ms.
                const std::uint64_t slowest_age = std::max<std::uint64_t>(
                    now_ms - std::min(now_ms, slowest->first_byte_ms), 1);
                const auto lhs = static_cast<unsigned __int128>(line.bytes) * slowest_age;
                const auto rhs = static_cast<unsigned __int128>(slowest->bytes) * std::max<std::uint64_t>(age, 1);
                if (lhs > rhs || (lhs == rhs && line.id > slowest->id)) continue;
            }
        }
        slowest = &line;
        slowest_young = young;
    }
    if (slowest == nullptr) return std::nullopt;
    return slowest->id;
}

PartialLineAccount::~PartialLineAccount() { budget_.close(id_); }
Status PartialLineAccount::grow(std::size_t bytes) { return budget_.grow(id_, bytes); }
void PartialLineAccount::complete() { budget_.complete(id_); }
void PartialLineAccount::release() { budget_.release(id_); }
bool PartialLineAccount::ended() const { return budget_.ended(id_); }

PartialLineBudget::PartialLineBudget(std::size_t limit, Clock now_ms) : limit_(limit), now_ms_(std::move(now_ms)) {}

std::uint64_t PartialLineBudget::now() const { return now_ms_ ? now_ms_() : platform::monotonic_ms(); }

std::unique_ptr<PartialLineAccount> PartialLineBudget::open(std::function<void()> end) {
    const platform::MutexGuard lock(mutex_);
    const std::uint64_t id = next_id_++;
    lines_[id].end = std::move(end);
    return std::make_unique<PartialLineAccount>(*this, id);
}

std::size_t PartialLineBudget::held() const {
    const platform::MutexGuard lock(mutex_);
    return held_;
}

Status PartialLineBudget::grow(std::uint64_t id, std::size_t bytes) {
    platform::MutexGuard lock(mutex_);
    Line& line = lines_.at(id);
    const std::uint64_t give_up = platform::monotonic_ms() + kReleaseWaitMs;
    for (;;) {
        if (line.ended) return fail(kLineBudgetError);
        if (held_ + bytes <= limit_ || platform::monotonic_ms() >= give_up) break;
        // Bytes already on their way back, of sessions ended for room.
        std::size_t leaving = 0;
        for (const auto& [other_id, other] : lines_)
            if (other.ended) leaving += other.bytes;
        if (held_ - leaving + bytes > limit_) {
            // End one more: the slowest inbound partial line, this one
            // counted with the bytes it asks for.
            const std::uint64_t now_ms = now();
            std::vector<PartialLineFacts> facts;
            for (const auto& [other_id, other] : lines_) {
                if (other.ended || !other.end) continue;
                if (other_id == id) {
                    facts.push_back({id, other.bytes + bytes, other.partial ? other.first_byte_ms : now_ms});
                } else if (other.partial && other.bytes > 0) {
                    facts.push_back({other_id, other.bytes, other.first_byte_ms});
                }
            }
            const auto victim = slowest_partial_line(facts, now_ms);
            // Nothing to end (the bytes are outbound lines or whole ones
            // being handled): wait for some to go back.
            if (victim) {
                Line& chosen = lines_.at(*victim);
                chosen.ended = true;
                chosen.end();
                continue;
            }
        }
        released_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!line.partial) {
        line.partial = true;
        line.first_byte_ms = now();
    }
    line.bytes += bytes;
    held_ += bytes;
    return {};
}

void PartialLineBudget::complete(std::uint64_t id) {
    const platform::MutexGuard lock(mutex_);
    lines_.at(id).partial = false;
}

void PartialLineBudget::release(std::uint64_t id) {
    {
        const platform::MutexGuard lock(mutex_);
        Line& line = lines_.at(id);
        held_ -= line.bytes;
        line.bytes = 0;
        line.partial = false;
    }
    released_.notify_all();
}

void PartialLineBudget::close(std::uint64_t id) {
    release(id);
    const platform::MutexGuard lock(mutex_);
    lines_.erase(id);
}

bool PartialLineBudget::ended(std::uint64_t id) const {
    const platform::MutexGuard lock(mutex_);
    return lines_.at(id).ended;
}

}  // namespace vove
