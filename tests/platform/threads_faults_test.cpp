// The thread pool when the system has no thread to give, raised by the
// system-call seam of this test program alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/threads.h"
#include "support/system_faults.h"

namespace vove::platform {
namespace {

// No thread to be had: the pool's first job finds none to start, and the
// caller does all the work instead of the process ending on an escaped
// exception. Run in a process of its own, whose pool has no worker yet.
TEST(ParallelRanges, CallerDoesAllWhenNoThreadStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const vove::testing::ThreadStartsRefused refused;
            std::vector<std::atomic<int>> seen(1000);
            parallel_ranges(seen.size(), 4, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) seen[i]++;
            });
            const bool once = std::ranges::all_of(seen, [](const std::atomic<int>& n) { return n.load() == 1; });
            std::exit(once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vove::platform
