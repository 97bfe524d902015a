#pragma once
// Whom the node's main loop dials next from its book, and how many outbound
// sessions one network may hold. A crowd of addresses from a few networks
// (one network can tell 64, and a book holds 1,000) must cost the other
// networks' addresses one dial a round, not a round of their own, and must
// never hold all the node's outbound sessions.
//
// Order: the holders of the book's addresses (the network that told each,
// `SharedPeerBook::told_by`; addresses with no teller are one holder) take
// turns, the one whose last dial is oldest first (never dialled before any);
// within a holder, its address groups take turns the same way, of groups
// whose turn is as old a group with an address that had a good dial in this
// process first; within a group, an address with a good dial first, then the
// one dialled longest ago. So each holder, and each group of a holder, has
// one dial before any has a second.
//
// Bounds: the addresses one network told hold at most kMaxOutboundPerTeller
// of the node's live outbound sessions and dials under way together, and so
// do the addresses of one remote address group (the group of the IP the dial
// reached, as `SessionPeerInfo::source_group` is taken; for an address that
// names a host, known once a dial reached it). Addresses with no teller count
// under the group bound only. The configured seeds (bootnodes) count under
// neither: the node dials them before any address of the book.
//
//   DialTurns turns;                               // one per main loop
//   for (const std::string& addr : turns.choose(candidates, claims, 8)) dial(addr);

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vove {

inline constexpr std::size_t kMaxOutboundPerTeller = 4;
inline constexpr std::size_t kMaxOutboundPerGroup = 4;

// One address of the book that may be dialled now (it has neither a session
// nor a dial under way, and is not a configured seed).
struct DialCandidate {
    std::string addr;
    std::optional<std::string> teller;  // none: no teller known (the file's)
    std::string group;                  // empty: not known yet (a host name)
    bool good = false;                  // a good dial in this process
};

// A live outbound session or a dial under way, as the bounds count it.
struct OutboundClaim {
    std::optional<std::string> teller;
    std::string group;
    bool seed = false;  // a configured seed: counted under no bound
};

// The live outbound sessions and dials under way per teller and per group.
class OutboundCounts {
public:
    explicit OutboundCounts(std::span<const OutboundClaim> claims);
    void add(const std::optional<std::string>& teller, const std::string& group);
    // Whether one more of this teller or this group would pass a bound.
    bool at_bound(const std::optional<std::string>& teller, const std::string& group) const;

private:
    std::map<std::string, std::size_t> tellers_;
    std::map<std::string, std::size_t> groups_;
};

// The turns of the node's dials, kept for its life.
class DialTurns {
public:
    // Up to `limit` of `candidates` to dial now, in the order above, none
    // past a bound given `claims` and the dials chosen before it; each is
    // remembered as dialled now.
    std::vector<std::string> choose(std::span<const DialCandidate> candidates, std::span<const OutboundClaim> claims,
                                    std::size_t limit);

private:
    using Holder = std::optional<std::string>;
    // When each holder, group of a holder and address was last chosen (the
    // count of choices made so far; 0: never).
    std::map<Holder, std::uint64_t> holder_last_;
    std::map<std::pair<Holder, std::string>, std::uint64_t> group_last_;
    std::map<std::string, std::uint64_t> addr_last_;
    std::uint64_t chosen_ = 0;
};

}  // namespace vove
