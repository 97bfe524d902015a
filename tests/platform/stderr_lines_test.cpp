#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/stderr_lines.h"
#include "support/bounded_waits.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

TEST(StderrLines, EachKindIsHeldToItsBurstAndTheRestIsCounted) {
    platform::MonotonicInstant now = 1h;
    std::vector<std::string> out;
    platform::StderrLines lines({.burst = 2, .window = 5000ms}, [&](const std::string& line) { out.push_back(line); },
                                [&] { return now; });
    for (int i = 0; i < 5; ++i) lines.print("a", "a " + std::to_string(i));
    lines.print("b", "b 0");
    lines.flush();  // the window is still open: nothing to tell yet
    EXPECT_EQ(out, (std::vector<std::string>{"a 0", "a 1", "b 0"}));

    now += 5000ms;
    lines.print("a", "a 5");  // a new window: the count of the last one first
    EXPECT_EQ(out, (std::vector<std::string>{"a 0", "a 1", "b 0", "a: 3 similar lines suppressed", "a 5"}));

    out.clear();
    lines.print("a", "a 6");
    lines.print("a", "a 7");
    now += 5000ms;
    lines.flush();  // a flood that stopped is still counted
    lines.flush();
    EXPECT_EQ(out, (std::vector<std::string>{"a 6", "a: 1 similar lines suppressed"}));
}

// A write that blocks (a stderr nobody reads) used to be made under the
// lines' own lock, so every thread that printed, or flushed, or printed a
// line the rate would hold back, waited behind it.
TEST(StderrLines, AWriteThatBlocksHoldsUpNoOtherPrint) {
    std::promise<void> unblock;
    const std::shared_future<void> unblocked = unblock.get_future().share();
    std::atomic<int> written{0};
    std::atomic<bool> stuck_writing{false};
    platform::StderrLines lines({.burst = 1, .window = 5000ms}, [&](const std::string& line) {
        if (line == "stuck") {
            stuck_writing = true;
            unblocked.wait();
        }
        ++written;
    });
    std::thread stuck([&] { lines.print("a", "stuck"); });
    // The others start only once "stuck" holds its kind's one line of the
    // burst and is inside its write.
    if (!testing::eventually([&] { return stuck_writing.load(); }, 5000)) {
        ADD_FAILURE() << "the stuck line never reached its write";
        unblock.set_value();
        stuck.join();
        return;
    }
    std::atomic<bool> others_done{false};
    std::thread others([&] {
        lines.print("a", "held back");  // over the burst: counted only
        lines.print("b", "b 0");
        lines.flush();
        others_done = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return others_done.load(); }, 5000));
    EXPECT_EQ(written.load(), 1);  // b 0
    unblock.set_value();
    stuck.join();
    others.join();
    EXPECT_EQ(written.load(), 2);
}

// Lines written under a hold wait for its end and keep their order; a hold
// within a hold changes nothing, and other threads write at once.
TEST(StderrLines, AHoldKeepsLinesUntilItEnds) {
    ::testing::internal::CaptureStderr();
    {
        platform::HeldStderrLines outer;
        platform::write_stderr_line("one");
        {
            platform::HeldStderrLines inner;
            platform::StderrLines lines;
            lines.print("k", "two");
        }
        std::thread([] { platform::write_stderr_line("elsewhere"); }).join();
        platform::write_stderr_line("three");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "elsewhere\none\ntwo\nthree\n");
}

}  // namespace
}  // namespace vove
