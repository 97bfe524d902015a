#include "p2p/node/inbound_slots.h"

#include <algorithm>
#include <vector>

namespace vove {

namespace {

// Older first: connected earlier, then admitted earlier.
bool connected_before(const InboundFacts& a, const InboundFacts& b) {
    return a.connected_ms != b.connected_ms ? a.connected_ms < b.connected_ms : a.id < b.id;
}

// Moves out of `rest` up to kProtectedPerClass sessions that delivered
// something, the most recent delivery first, and no more than `budget`
// (what protection has left; counted down).
void protect_recent(std::vector<InboundFacts>& rest, std::uint64_t InboundFacts::*delivered, std::size_t& budget) {
    std::vector<InboundFacts> ranked;
    for (const InboundFacts& s : rest)
        if (s.*delivered != 0) ranked.push_back(s);
    std::sort(ranked.begin(), ranked.end(), [&](const InboundFacts& a, const InboundFacts& b) {
        return a.*delivered != b.*delivered ? a.*delivered > b.*delivered : a.id > b.id;
    });
    ranked.resize(std::min({ranked.size(), kProtectedPerClass, budget}));
    budget -= ranked.size();
    std::erase_if(rest, [&](const InboundFacts& s) {
        return std::any_of(ranked.begin(), ranked.end(), [&](const InboundFacts& p) { return p.id == s.id; });
    });
}

// Whether a session may be protected for its network or its length of
// connection: its peer sent a Version that passed its checks and has sent a
// line within `spoken_silence_ms` (an honest peer refreshes about every 6 s).
// Sockets that never greet, or went quiet, earn nothing: silent sockets from
// as many networks as there are places would otherwise hold them for ever.
bool earns_standing(const InboundFacts& s, std::uint64_t now_ms, std::uint64_t spoken_silence_ms) {
    return s.spoke && now_ms - std::min(now_ms, s.heard_ms) < spoken_silence_ms;
}

// Moves out of `rest` the longest connected session of each of up to
// kProtectedPerClass groups, then the kProtectedPerClass longest connected
// of what remains, of the sessions that earn standing; no more than `budget`
// in all.
void protect_groups_and_longest(std::vector<InboundFacts>& rest, std::uint64_t now_ms,
                                std::uint64_t spoken_silence_ms, std::size_t budget) {
    std::vector<InboundFacts> standing;
    for (const InboundFacts& s : rest)
        if (earns_standing(s, now_ms, spoken_silence_ms)) standing.push_back(s);
    std::sort(standing.begin(), standing.end(), connected_before);
    std::vector<std::uint64_t> groups;
    std::vector<std::uint64_t> kept;
    for (const InboundFacts& s : standing) {
        if (groups.size() == kProtectedPerClass || kept.size() == budget) break;
        if (std::find(groups.begin(), groups.end(), s.group) != groups.end()) continue;
        groups.push_back(s.group);
        kept.push_back(s.id);
    }
    std::size_t longest = 0;
    for (const InboundFacts& s : standing) {
        if (longest == kProtectedPerClass || kept.size() == budget) break;
        if (std::find(kept.begin(), kept.end(), s.id) != kept.end()) continue;
        kept.push_back(s.id);
        ++longest;
    }
    std::erase_if(rest, [&](const InboundFacts& s) { return std::find(kept.begin(), kept.end(), s.id) != kept.end(); });
}

}  // namespace

std::optional<std::uint64_t> choose_inbound_to_end(std::span<const InboundFacts> sessions, std::uint64_t now_ms,
                                                   std::uint64_t spoken_silence_ms) {
    std::vector<InboundFacts> rest(sessions.begin(), sessions.end());
    // At most half the house, rounded up, is protected: a full house of two
    // or more always has a session to end, one of a single slot keeps it.
    std::size_t budget = (sessions.size() + 1) / 2;
    protect_recent(rest, &InboundFacts::block_ms, budget);
    protect_recent(rest, &InboundFacts::tx_ms, budget);
    protect_groups_and_longest(rest, now_ms, spoken_silence_ms, budget);
    if (rest.empty()) return std::nullopt;

    // Silent ones first: never spoke and nothing waiting, never spoke with
    // bytes waiting, spoke but quiet too long; within each, heard from
    // longest ago. A newcomer still within its grace is not silent yet.
    const InboundFacts* silent = nullptr;
    int silent_rank = 0;
    for (const InboundFacts& s : rest) {
        if (s.spoke && now_ms - std::min(now_ms, s.heard_ms) < spoken_silence_ms) continue;
        if (!s.spoke && now_ms - std::min(now_ms, s.connected_ms) < kGreetingGraceMs) continue;
        const int rank = s.spoke ? 2 : s.unread ? 1 : 0;
        if (silent == nullptr || rank < silent_rank ||
            (rank == silent_rank && (s.heard_ms != silent->heard_ms ? s.heard_ms < silent->heard_ms : s.id < silent->id))) {
            silent = &s;
            silent_rank = rank;
        }
    }
    if (silent != nullptr) return silent->id;

    // Else the newest of the largest group (of two as large, the one with
    // the newer newest): a crowd from one network gives way first.
    std::map<std::uint64_t, std::pair<std::size_t, const InboundFacts*>> groups;  // size, newest
    for (const InboundFacts& s : rest) {
        auto& [size, newest] = groups[s.group];
        ++size;
        if (newest == nullptr || connected_before(*newest, s)) newest = &s;
    }
    const InboundFacts* chosen = nullptr;
    std::size_t chosen_size = 0;
    for (const auto& [group, entry] : groups) {
        const auto& [size, newest] = entry;
        if (chosen == nullptr || size > chosen_size || (size == chosen_size && connected_before(*chosen, *newest))) {
            chosen = newest;
            chosen_size = size;
        }
    }
    return chosen->id;
}

std::optional<InboundSlots::Slot> InboundSlots::add(const platform::TcpStream& stream,
                                                    const platform::IpAddress& remote, std::uint64_t now_ms) {
    auto control = stream.try_clone();
    if (!control) return std::nullopt;
    auto activity = std::make_shared<InboundActivity>();
    activity->heard_ms = now_ms;
    const platform::MutexGuard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{activity, std::move(*control), now_ms, address_group(remote), false});
    return Slot{id, std::move(activity)};
}

void InboundSlots::remove(std::uint64_t id) {
    const platform::MutexGuard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (it->second.ending) --ending_;
    entries_.erase(it);
}

std::size_t InboundSlots::occupied() const {
    const platform::MutexGuard lock(mutex_);
    return entries_.size() - ending_;
}

bool InboundSlots::make_room(std::uint64_t now_ms, std::uint64_t spoken_silence_ms) {
    const platform::MutexGuard lock(mutex_);
    std::vector<InboundFacts> facts;
    facts.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) {
        if (entry.ending) continue;
        const InboundActivity& a = *entry.activity;
        const bool spoke = a.spoke.load();
        facts.push_back(InboundFacts{id, entry.connected_ms, entry.group, spoke,
                                     !spoke && entry.control.has_unread_bytes(), a.heard_ms.load(), a.block_ms.load(),
                                     a.tx_ms.load()});
    }
    const auto chosen = choose_inbound_to_end(facts, now_ms, spoken_silence_ms);
    if (!chosen) return false;
    Entry& entry = entries_.at(*chosen);
    (void)entry.control.shutdown(platform::ShutdownHow::both);
    entry.ending = true;
    ++ending_;
    return true;
}

}  // namespace vove
