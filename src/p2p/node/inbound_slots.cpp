#include "p2p/node/inbound_slots.h"

#include <algorithm>

namespace vove {

std::optional<InboundSlots::Slot> InboundSlots::add(const platform::TcpStream& stream, std::uint64_t now_ms) {
    auto control = stream.try_clone();
    if (!control) return std::nullopt;
    auto activity = std::make_shared<InboundActivity>();
    activity->heard_ms = now_ms;
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{activity, std::move(*control), false});
    return Slot{id, std::move(activity)};
}

void InboundSlots::remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.ending) --ending_;
    entries_.erase(it);
}

std::size_t InboundSlots::occupied() const {
    const std::lock_guard lock(mutex_);
    return entries_.size() - ending_;
}

bool InboundSlots::end_least_active(std::uint64_t now_ms, std::uint64_t spoken_silence_ms) {
    const std::lock_guard lock(mutex_);
    Entry* least = nullptr;
    std::uint64_t least_heard = 0;
    int least_rank = 0;
    for (auto& [id, entry] : entries_) {
        if (entry.ending) continue;
        const bool spoke = entry.activity->spoke.load();
        const std::uint64_t heard = entry.activity->heard_ms.load();
        if (spoke && now_ms - std::min(now_ms, heard) < spoken_silence_ms) continue;
        // Silent ones first, then those whose bytes wait unread (a
        // newcomer's Version its session has not reached yet), then
        // spoken ones; within each, the one heard from longest ago.
        const int rank = spoke ? 2 : entry.control.has_unread_bytes() ? 1 : 0;
        if (least == nullptr || rank < least_rank || (rank == least_rank && heard < least_heard)) {
            least = &entry;
            least_rank = rank;
            least_heard = heard;
        }
    }
    if (least == nullptr) return false;
    (void)least->control.shutdown(platform::ShutdownHow::both);
    least->ending = true;
    ++ending_;
    return true;
}

}  // namespace vove
