#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/stderr_lines.h"
#include "support/bounded_waits.h"
#include "support/vove_child.h"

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

// Once stderr never waits, a stderr nobody reads takes no line and holds no
// writer: lines are dropped and counted, and the first one out after that
// tells how many were, in the same write. A child process of its own.
TEST(StderrLines, AStderrThatNeverWaitsDropsLinesAndCountsThem) {
    const auto code = testing::exit_code_of_forked(
        [] {
            int ends[2];
            if (::pipe(ends) != 0) return 10;
            testing::fill_to_the_brim(ends[1]);
            ::dup2(ends[1], STDERR_FILENO);
            platform::stop_waiting_for_stderr();
            // Would wait for ever before: the deadline below kills the child.
            platform::write_stderr_line("first");
            platform::StderrLines lines;
            lines.print("k", "second");
            if (testing::drain_past_filler(ends[0]) != "") return 11;
            platform::write_stderr_line("third");
            platform::write_stderr_line("fourth");
            if (testing::drain_past_filler(ends[0]) != "stderr: 2 lines dropped while stderr was full\nthird\nfourth\n") return 12;
            // The process's own descriptor keeps its mode.
            if ((::fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) != 0) return 13;
            // No reader left: dropped, without a signal.
            ::close(ends[0]);
            platform::write_stderr_line("fifth");
            return 0;
        },
        10000);
    EXPECT_EQ(code, 0) << "10 and up: the step that failed; none: killed or hung";
}

}  // namespace
}  // namespace vove
