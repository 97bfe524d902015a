#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/stderr_lines.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

TEST(StderrLines, EachKindIsHeldToItsBurstAndTheRestIsCounted) {
    platform::ManualMonotonicClock clock;
    std::vector<std::string> out;
    platform::StderrLines lines({.burst = 2, .window = 5000ms}, [&](const std::string& line) { out.push_back(line); });
    for (int i = 0; i < 5; ++i) lines.print("a", "a " + std::to_string(i));
    lines.print("b", "b 0");
    lines.flush();  // the window is still open: nothing to tell yet
    EXPECT_EQ(out, (std::vector<std::string>{"a 0", "a 1", "b 0"}));

    clock.advance(5000ms);
    lines.print("a", "a 5");  // a new window: the count of the last one first
    EXPECT_EQ(out, (std::vector<std::string>{"a 0", "a 1", "b 0", "a: 3 similar lines suppressed", "a 5"}));

    out.clear();
    lines.print("a", "a 6");
    lines.print("a", "a 7");
    clock.advance(5000ms);
    lines.flush();  // a flood that stopped is still counted
    lines.flush();
    EXPECT_EQ(out, (std::vector<std::string>{"a 6", "a: 1 similar lines suppressed"}));
}

}  // namespace
}  // namespace vove
