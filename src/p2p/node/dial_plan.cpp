#include "p2p/node/dial_plan.h"

#include <algorithm>
#include <tuple>

namespace vove {

namespace {

// The turns kept for addresses, groups and holders no longer in the book
// would grow without end as addresses come and go: past this many, the
// oldest half is forgotten (a forgotten one counts as never dialled, which
// only moves it forward once).
constexpr std::size_t kMaxRememberedTurns = 8192;

template <class Key>
void forget_oldest(std::map<Key, std::uint64_t>& last) {
    if (last.size() <= kMaxRememberedTurns) return;
    std::vector<std::uint64_t> stamps;
    stamps.reserve(last.size());
    for (const auto& [key, stamp] : last) stamps.push_back(stamp);
    auto middle = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() / 2);
    std::nth_element(stamps.begin(), middle, stamps.end());
    const std::uint64_t cut = *middle;
    std::erase_if(last, [cut](const auto& entry) { return entry.second < cut; });
}

template <class Key>
std::uint64_t last_of(const std::map<Key, std::uint64_t>& last, const Key& key) {
    const auto it = last.find(key);
    return it == last.end() ? 0 : it->second;
}

}  // namespace

OutboundCounts::OutboundCounts(std::span<const OutboundClaim> claims) {
    for (const OutboundClaim& claim : claims)
        if (!claim.seed) add(claim.teller, claim.group);
}

void OutboundCounts::add(const std::optional<std::string>& teller, const std::string& group) {
    if (teller) ++tellers_[*teller];
    if (!group.empty()) ++groups_[group];
}

bool OutboundCounts::at_bound(const std::optional<std::string>& teller, const std::string& group) const {
    const auto count = [](const std::map<std::string, std::size_t>& counts, const std::string& key) {
        const auto it = counts.find(key);
        return it == counts.end() ? std::size_t{0} : it->second;
    };
    if (teller && count(tellers_, *teller) >= kMaxOutboundPerTeller) return true;
    return !group.empty() && count(groups_, group) >= kMaxOutboundPerGroup;
}

std::vector<std::string> DialTurns::choose(std::span<const DialCandidate> candidates,
                                           std::span<const OutboundClaim> claims, std::size_t limit) {
    OutboundCounts counts(claims);
    std::vector<bool> taken(candidates.size(), false);
    std::vector<std::string> chosen;
    while (chosen.size() < limit) {
        // The best candidate by (holder's turn, group's turn, a group with a
        // good address first, a good address first, the address's turn, its
        // text).
        std::map<std::pair<Holder, std::string>, bool> good_groups;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (!taken[i] && candidates[i].good) good_groups[{candidates[i].teller, candidates[i].group}] = true;
        std::optional<std::size_t> best;
        std::tuple<std::uint64_t, std::uint64_t, bool, bool, std::uint64_t> best_key{};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const DialCandidate& c = candidates[i];
            if (taken[i] || counts.at_bound(c.teller, c.group)) continue;
            const std::pair<Holder, std::string> group{c.teller, c.group};
            const auto key = std::make_tuple(last_of(holder_last_, c.teller), last_of(group_last_, group),
                                             !good_groups.contains(group), !c.good, last_of(addr_last_, c.addr));
            if (!best || key < best_key || (key == best_key && c.addr < candidates[*best].addr)) {
                best = i;
                best_key = key;
            }
        }
        if (!best) break;
        const DialCandidate& c = candidates[*best];
        taken[*best] = true;
        counts.add(c.teller, c.group);
        ++chosen_;
        holder_last_[c.teller] = chosen_;
        group_last_[{c.teller, c.group}] = chosen_;
        addr_last_[c.addr] = chosen_;
        chosen.push_back(c.addr);
    }
    forget_oldest(holder_last_);
    forget_oldest(group_last_);
    forget_oldest(addr_last_);
    return chosen;
}

}  // namespace vove
