// The node-wide budget of partial lines: which line is ended for room, and
// what the budget does with inbound and outbound accounts.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/node/line_budget.h"
#include "platform/clock.h"
#include "support/bounded_waits.h"

namespace vove {
namespace {

constexpr std::uint64_t kNow = 100'000;
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LineBudget, ChoosesTheSlowestLine) {
    struct Case {
        std::string name;
        std::vector<PartialLineFacts> lines;
        std::optional<std::uint64_t> ended;
    };
    const std::vector<Case> cases = {
        {"no line", {}, std::nullopt},
        // 32 MiB held 4 s is 8 MiB/s; 1 MiB in 2 s is 0.5 MiB/s.
        {"lowest rate", {{1, 32 * kMiB, kNow - 4000}, {2, kMiB, kNow - 2000}, {3, 20 * kMiB, kNow - 1500}}, 2},
        // A line that just started (its first receive) has no rate yet: an
        // old holder goes before it, even a faster one.
        {"young line after old", {{1, 8192, kNow}, {2, 32 * kMiB, kNow - 1100}}, 2},
        {"among young lines, the slowest", {{1, 8192, kNow - 10}, {2, 4 * kMiB, kNow - 500}}, 1},
        {"equal rates, the first", {{3, 2 * kMiB, kNow - 2000}, {4, kMiB, kNow - 1000}}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(slowest_partial_line(c.lines, kNow), c.ended) << c.name;
}

// A budget of 100 bytes on a clock the test moves.
struct Fixture {
    std::atomic<std::uint64_t> clock{kNow};
    PartialLineBudget budget{100, [this] { return clock.load(); }};
};

TEST(LineBudget, EndsTheSlowestInboundLineAndWaitsForItsBytes) {
    Fixture f;
    std::atomic<int> ends_a{0}, ends_b{0};
    auto a = f.budget.open([&] { ++ends_a; });
    auto b = f.budget.open([&] { ++ends_b; });
    auto out = f.budget.open({});  // outbound
    ASSERT_TRUE(a->grow(40));
    f.clock += 1000;
    ASSERT_TRUE(b->grow(40));
    ASSERT_TRUE(out->grow(20));
    f.clock += 2000;
    EXPECT_EQ(f.budget.held(), 100u);

    // The outbound line's next bytes end a (40 B in 3 s, slower than b's
    // 40 B in 2 s) and wait until a's bytes are back.
    std::atomic<bool> granted{false};
    // Releasing a's bytes is what lets the grower go on, on every path.
    testing::StoppedThread grower([&] { a->release(); }, [&] { granted = out->grow(30).has_value(); });
    const std::uint64_t end = platform::monotonic_ms() + 5000;
    while (!a->ended() && platform::monotonic_ms() < end) std::this_thread::yield();
    ASSERT_TRUE(a->ended());
    EXPECT_EQ(ends_a.load(), 1);
    EXPECT_FALSE(granted.load());
    grower.stop_and_join();  // a->release(): what the ended session's reader does when its read fails
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(ends_b.load(), 0);
    EXPECT_FALSE(b->ended());
    EXPECT_EQ(f.budget.held(), 90u);
    // An ended session's next bytes are refused with the budget's error.
    const Status again = a->grow(1);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), kLineBudgetError);

    // Bytes go back as accounts close.
    a.reset();
    b.reset();
    out.reset();
    EXPECT_EQ(f.budget.held(), 0u);
}

TEST(LineBudget, OutboundLinesAreNeverEndedAndWholeLinesNeverChosen) {
    Fixture f;
    auto out = f.budget.open({});
    std::atomic<int> ends{0};
    auto whole = f.budget.open([&] { ++ends; });
    auto in = f.budget.open([&] { ++ends; });
    ASSERT_TRUE(out->grow(60));
    ASSERT_TRUE(whole->grow(30));
    whole->complete();  // being handled: held, but no partial line
    f.clock += 5000;
    // The only partial inbound line is the asker's own: it is the one ended.
    const Status refused = in->grow(20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kLineBudgetError);
    EXPECT_TRUE(in->ended());
    EXPECT_FALSE(whole->ended());
    EXPECT_EQ(f.budget.held(), 90u);
}

}  // namespace
}  // namespace vove
