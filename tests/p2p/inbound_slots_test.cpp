// Which inbound session gives its slot to a newcomer: the choice over
// session facts, and the address groups it spreads slots over.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "p2p/node/inbound_slots.h"

namespace vove {
namespace {

constexpr std::uint64_t kNow = 100'000;
constexpr std::uint64_t kSilence = 20'000;
constexpr std::uint64_t kA = 1, kB = 2, kC = 3, kD = 4, kE = 5, kF = 6;

// A session that spoke and is still talking, connected at `connected`.
InboundFacts talking(std::uint64_t id, std::uint64_t connected, std::uint64_t group = kA) {
    return InboundFacts{id, connected, group, true, false, kNow - 1000, 0, 0};
}

// `n` talking sessions of `group`, ids and connection times from `first`.
std::vector<InboundFacts> crowd(std::uint64_t first, std::size_t n, std::uint64_t group = kA) {
    std::vector<InboundFacts> out;
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(talking(first + i, first + i, group));
    return out;
}

std::vector<InboundFacts> join(std::vector<InboundFacts> a, const std::vector<InboundFacts>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::string name;
    std::vector<InboundFacts> sessions;
    std::optional<std::uint64_t> ended;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // One network's crowd: its longest connected and the 4 next longest
    // are protected, the newest of the rest goes.
    out.push_back({"crowd gives way newest first", crowd(1, 16), 16});
    // Protection covers at most half the house, rounded up: of five, the
    // longest connected and two more.
    out.push_back({"five sessions: three protected", crowd(1, 5), 5});
    // A talking crowd from four networks, two each, in eight slots: the
    // first of each network is protected, and the newest of the rest goes.
    {
        std::vector<InboundFacts> s;
        for (std::uint64_t id = 1; id <= 8; ++id) s.push_back(talking(id, id, kA + (id - 1) % 4));
        out.push_back({"four networks in eight slots", s, 8});
    }
    // A house of one slot keeps its talking session; one of two ends one.
    out.push_back({"a house of one", crowd(1, 1), std::nullopt});
    out.push_back({"a house of two", crowd(1, 2), 2});
    // A lone peer of another network is protected, however new.
    out.push_back({"lone network protected", join(crowd(1, 15), {talking(16, 16, kB)}), 15});
    // The largest unprotected group gives way, not the newest session.
    {
        auto s = join(crowd(1, 5), join(crowd(6, 2, kB), crowd(8, 3, kC)));  // B: 6, 7 (rep 6); C: 8, 9, 10 (rep 8)
        s.push_back(talking(11, 11, kB));
        s.push_back(talking(12, 12, kD));
        s.push_back(talking(13, 13, kD));
        // Protected (7 of 13): reps 1, 6, 8, 12; then 2..4. Left: A 5; B 7, 11;
        // C 9, 10; D 13.
        // B and C have two each; B's newest (11) is newer than C's (10).
        out.push_back({"largest group, newer newest on a tie", s, 11});
    }
    // Silent ones go first, whatever their group.
    {
        auto s = crowd(1, 10);
        s[7].spoke = false;  // id 8
        s[8].spoke = false;  // id 9, bytes waiting
        s[8].unread = true;
        s[6].heard_ms = kNow - kSilence;  // id 7 spoke, quiet too long
        out.push_back({"never spoke before bytes waiting", s, 8});
        s[7].spoke = true;
        out.push_back({"bytes waiting before quiet too long", s, 9});
        s[8].spoke = true;
        out.push_back({"quiet too long before talking", s, 7});
    }
    // Four recent block deliverers, then four recent transaction
    // deliverers, are protected; an older delivery is not.
    {
        auto s = crowd(1, 10);
        for (std::uint64_t i = 5; i < 10; ++i) s[i].block_ms = 1000 + i;  // ids 6..10; 6 delivered longest ago
        out.push_back({"older block delivery not protected", s, 6});
        for (auto& f : s) std::swap(f.block_ms, f.tx_ms);
        out.push_back({"older transaction delivery not protected", s, 6});
    }
    // A session that delivered both is protected once: the transaction
    // places go to four others. Were 1..4 counted again, 5..8 (the newest)
    // would be left, and 8 would go. (25 sessions: half the house covers
    // every class.)
    {
        std::vector<InboundFacts> s;
        for (std::uint64_t id = 1; id <= 4; ++id) {
            s.push_back(talking(id, id));
            s.back().block_ms = 500 + id;
            s.back().tx_ms = 500 + id;
        }
        for (std::uint64_t id = 5; id <= 8; ++id) {
            s.push_back(talking(id, 1000 + id));
            s.back().tx_ms = 400 + id;
        }
        s = join(s, crowd(9, 17));  // 9 the group's rep, 10..13 longest, 14..25 left
        out.push_back({"no double counting", s, 25});
    }
    // Every class full in 16 slots: protection stops at half the house (the
    // deliverers), and the newest of the largest group goes; with one more
    // session, the first network's oldest is protected too.
    {
        std::vector<InboundFacts> s;
        for (std::uint64_t id = 1; id <= 8; ++id) {
            s.push_back(talking(id, 50 + id));
            (id <= 4 ? s.back().block_ms : s.back().tx_ms) = 90 + id;
        }
        for (std::uint64_t g : {kC, kD, kE, kF}) s.push_back(talking(8 + g, 60 + g, g));
        s = join(s, crowd(20, 4));
        out.push_back({"half the house protected", s, 23});
        s.push_back(talking(30, 100, kA));
        out.push_back({"one more session", s, 30});
    }
    // Group and length protection are earned by talking after a good
    // Version: silent sockets from as many networks as there are places
    // hold none, and the one silent longest goes.
    {
        std::vector<InboundFacts> s;
        for (std::uint64_t g = 1; g <= 8; ++g) {
            s.push_back(talking(g, g, 100 + g));
            s.back().spoke = false;
            s.back().heard_ms = g;
        }
        out.push_back({"silent networks earn nothing", s, 1});
    }
    // A newcomer yet to be read is not silent within its grace: a crowd's
    // newest goes instead; past it, the newcomer does.
    {
        auto s = crowd(1, 10);
        s.push_back(talking(11, kNow - kGreetingGraceMs + 1, kB));
        s.back().spoke = false;
        out.push_back({"newcomer within its grace", s, 10});
        s.back().connected_ms = kNow - kGreetingGraceMs;
        out.push_back({"newcomer past its grace", s, 11});
    }
    // A lone network's session that went quiet keeps no place, nor do the
    // longest connected once quiet; a delivery's protection stays.
    {
        auto s = join(crowd(1, 5), {talking(6, 6, kB)});
        s[5].heard_ms = kNow - kSilence;
        out.push_back({"quiet network loses its place", s, 6});
        s[5].block_ms = 50;
        out.push_back({"a delivery keeps it", s, 5});
        for (std::uint64_t i = 0; i < 5; ++i) s[i].heard_ms = kNow - kSilence - 1 + i;
        out.push_back({"quiet longest connected lose theirs", s, 1});
    }
    // Of more than four groups, those connected longest keep their place.
    {
        std::vector<InboundFacts> s;
        std::uint64_t id = 1;
        for (std::uint64_t g : {kA, kB, kC, kD, kE, kF}) s.push_back(talking(id, id, g)), ++id;
        s = join(s, crowd(7, 4, kA));  // half the house (5): groups A..D, then 5
        out.push_back({"groups beyond four", s, 10});
    }
    return out;
}

TEST(InboundSlots, ChoosesTheSessionToEnd) {
    for (const Case& c : cases()) {
        EXPECT_EQ(choose_inbound_to_end(c.sessions, kNow, kSilence), c.ended) << c.name;
    }
}

TEST(InboundSlots, AddressGroups) {
    const auto group = [](const char* text) { return address_group(*platform::parse_ip_literal(text)); };
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    };
    const Pair pairs[] = {
        {"127.0.0.1", "127.0.200.9", true},
        {"127.0.0.1", "127.1.0.1", false},
        {"10.1.2.3", "10.1.9.9", true},
        {"10.1.2.3", "11.1.2.3", false},
        {"::ffff:127.0.0.1", "127.0.5.5", true},
        {"::ffff:1.2.3.4", "1.3.3.4", false},
        {"2001:db8:1::1", "2001:db8:ffff::2", true},
        {"2001:db8::1", "2001:db9::1", false},
        {"::", "0.0.0.0", false},
        {"::1", "::2", true},
    };
    for (const Pair& p : pairs) EXPECT_EQ(group(p.a) == group(p.b), p.same) << p.a << " " << p.b;
}

}  // namespace
}  // namespace vove
