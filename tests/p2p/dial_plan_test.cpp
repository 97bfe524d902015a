// Whom the node dials next from its book, and the per-network bounds on its
// outbound sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/node/dial_plan.h"

namespace vove {
namespace {

// Network n's i-th address, of group 14.n.0.0/16.
DialCandidate crowd_addr(int n, int i, std::optional<std::string> teller) {
    const std::string group = "14." + std::to_string(n) + ".0.0/16";
    return DialCandidate{"14." + std::to_string(n) + "." + std::to_string(i / 250) + "." +
                             std::to_string(i % 250 + 1) + ":9000",
                         std::move(teller), group, false};
}

// `networks` networks that each told `per` of their own addresses.
std::vector<DialCandidate> crowd(int networks, int per) {
    std::vector<DialCandidate> out;
    for (int n = 1; n <= networks; ++n)
        for (int i = 0; i < per; ++i) out.push_back(crowd_addr(n, i, "14." + std::to_string(n) + ".0.0/16"));
    return out;
}

const DialCandidate kHonest{"9.9.9.9:9000", "9.9.0.0/16", "9.9.0.0/16", false};

// The dial order walked a byte-ordered book from a cursor: sixteen
// networks' thousand addresses came before one honest address a few
// hundred dials later. Each network now has one dial a round, so the
// honest address is among the first seventeen, whatever sorts first, and no
// network has a second dial before every network had its first.
TEST(DialTurns, EachTellerHasOneDialBeforeAnyHasASecond) {
    for (const bool honest_first : {true, false}) {
        SCOPED_TRACE(honest_first ? "honest address sorts first" : "honest address sorts last");
        std::vector<DialCandidate> book = crowd(16, 64);
        DialCandidate honest = kHonest;
        if (!honest_first) honest.addr = "99.9.9.9:9000", honest.group = "99.9.0.0/16";
        book.push_back(honest);
        DialTurns turns;
        std::vector<std::string> order;
        for (int pass = 0; pass < 3; ++pass)
            for (const std::string& addr : turns.choose(book, {}, 8)) order.push_back(addr);
        ASSERT_EQ(order.size(), 24u);
        const auto at = std::ranges::find(order, honest.addr);
        ASSERT_NE(at, order.end());
        EXPECT_LT(at - order.begin(), 17);
        std::set<std::string> first_round;
        for (std::size_t i = 0; i < 17; ++i) first_round.insert(order[i].substr(0, order[i].find('.', 3)));
        EXPECT_EQ(first_round.size(), 17u);
    }
}

// Within one teller, its address groups take turns, a group with a good
// dial first, and within a group a good address first; then the address
// dialled longest ago.
TEST(DialTurns, GroupsOfOneTellerTakeTurnsGoodDialsFirst) {
    const std::string teller = "5.5.0.0/16";
    std::vector<DialCandidate> book;
    for (int i = 0; i < 10; ++i) book.push_back(DialCandidate{"1.1.1." + std::to_string(i + 10) + ":1", teller, "1.1.0.0/16", false});
    book.push_back(DialCandidate{"2.2.2.2:1", teller, "2.2.0.0/16", false});
    book.push_back(DialCandidate{"3.3.3.3:1", teller, "3.3.0.0/16", false});
    book.push_back(DialCandidate{"3.3.3.4:1", teller, "3.3.0.0/16", true});
    DialTurns turns;
    // One dial per pass: the teller's bound is never reached.
    std::vector<std::string> order;
    for (int pass = 0; pass < 6; ++pass) order.push_back(turns.choose(book, {}, 1).at(0));
    EXPECT_EQ(order[0], "3.3.3.4:1");  // the good dial's group, its good address
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 3),
              (std::set<std::string>{"3.3.3.4:1", "1.1.1.10:1", "2.2.2.2:1"}));
    EXPECT_EQ(order[3], "3.3.3.4:1");  // still the good one, its group again first
    // Addresses of one group: the one dialled longest ago (never first).
    std::set<std::string> ones;
    for (int pass = 0; pass < 30; ++pass)
        for (const std::string& addr : turns.choose(book, {}, 1))
            if (addr.starts_with("1.1.")) ones.insert(addr);
    EXPECT_EQ(ones.size(), 10u);
}

// The addresses one teller told, and those of one group, hold at most four
// live sessions and dials under way; a configured seed counts under
// neither; addresses without a teller count under their group only.
TEST(DialTurns, NoTellerOrGroupPassesFourSessions) {
    struct Case {
        const char* name;
        std::vector<OutboundClaim> claims;
        std::size_t chosen_of_network1;
    };
    const std::string t1 = "14.1.0.0/16";
    const std::vector<Case> cases{
        {"nothing live", {}, 4},
        {"three live of the teller", std::vector<OutboundClaim>(3, OutboundClaim{t1, "8.8.0.0/16", false}), 1},
        {"four live of the teller", std::vector<OutboundClaim>(4, OutboundClaim{t1, "8.8.0.0/16", false}), 0},
        {"four live of the group, other tellers",
         std::vector<OutboundClaim>(4, OutboundClaim{"7.7.0.0/16", "14.1.0.0/16", false}), 0},
        {"four seeds of both", std::vector<OutboundClaim>(4, OutboundClaim{t1, "14.1.0.0/16", true}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialTurns turns;
        std::size_t of_network1 = 0;
        for (const std::string& addr : turns.choose(crowd(1, 64), c.claims, 64)) of_network1 += addr.starts_with("14.1.");
        EXPECT_EQ(of_network1, c.chosen_of_network1);
    }
    // Sixteen tellers hold at most 64 of any number asked for.
    DialTurns turns;
    EXPECT_EQ(turns.choose(crowd(16, 64), {}, 128).size(), 64u);
    // Untold addresses (read from the file) of many groups: the group bound alone.
    std::vector<DialCandidate> untold;
    for (int n = 1; n <= 10; ++n)
        for (int i = 0; i < 10; ++i) untold.push_back(crowd_addr(n, i, std::nullopt));
    std::map<std::string, int> per_group;
    for (const std::string& addr : turns.choose(untold, {}, 128)) ++per_group[addr.substr(0, addr.find('.', 3))];
    EXPECT_EQ(per_group.size(), 10u);
    for (const auto& [group, n] : per_group) EXPECT_EQ(n, 4) << group;
}

}  // namespace
}  // namespace vove
