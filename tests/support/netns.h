#pragma once
// Runs one test inside network namespaces of its own, so that it can set up
// addresses, routes and host names without touching the machine's network.
//
//   TEST(X, Y) {
//       if (!vove::testing::inside_test_namespace()) {
//           vove::testing::rerun_in_namespace("ip link set lo up");   // skips when refused
//           return;
//       }
//       ... the test proper, inside the namespace ...
//   }
//
// The outer run re-executes this test program under `unshare -rmn` with a
// filter for the current test and fails when the inner run fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vove::testing {

inline bool inside_test_namespace() { return std::getenv("VOVE_TEST_NETNS") != nullptr; }

inline void rerun_in_namespace(const std::string& setup) {
    if (std::system("unshare -rmn true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "user and network namespaces are refused here (unshare -rmn)";
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string command = "unshare -rmn sh -c '" + setup +
                                " && VOVE_TEST_NETNS=1 exec \"$0\" --gtest_filter=" + filter + "' '" +
                                std::string(self, static_cast<std::size_t>(n)) + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "inner run of " << filter << " failed";
}

}  // namespace vove::testing
