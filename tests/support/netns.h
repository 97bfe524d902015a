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
// filter for the current test and fails when the inner run fails. Where
// namespaces are refused the test is skipped with "network namespace
// unavailable: <reason>", unless VOVE_REQUIRE_NETNS=1 (set by .ci/run) makes
// that a failure, so a CI machine that lost the permission is noticed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vove::testing {

// Setup for rerun_in_namespace: lo routes 10.76.0.0/14 (four /16s), whose
// addresses are none of its own, so it drops every SYN sent to them. A
// connect there is never answered: it waits out its whole timeout, every
// time.
inline constexpr const char* kSilentRangeSetup = "ip link set lo up && ip route add 10.76.0.0/14 dev lo";

// The i-th distinct address of that silent range (i below 62,500), each
// of an IP of its own, 250 to a /16 in turn: a book holds at most a quarter
// of its addresses from one network.
inline std::string silent_peer_addr(std::size_t i) {
    return "10." + std::to_string(76 + i / 250 % 4) + "." + std::to_string(i / 1000) + "." +
           std::to_string(i % 250 + 1) + ":" + std::to_string(20000 + i % 40000);
}

inline constexpr int kInnerRunLimitSecs = 300;

inline bool inside_test_namespace() { return std::getenv("VOVE_TEST_NETNS") != nullptr; }

// Why `unshare -rmn` is refused here; empty when it works.
inline std::string namespace_refusal() {
    char path[] = "/tmp/vove-unshare-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return "no temporary file for the probe";
    ::close(fd);
    const int raw = std::system(("unshare -rmn true >/dev/null 2>'" + std::string(path) + "'").c_str());
    std::ifstream in(path);
    std::string reason((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    if (raw == 0) return "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason.empty() ? "unshare -rmn failed" : reason;
}

inline void rerun_in_namespace(const std::string& setup) {
    if (const std::string refusal = namespace_refusal(); !refusal.empty()) {
        const char* required = std::getenv("VOVE_REQUIRE_NETNS");
        if (required != nullptr && std::string(required) == "1")
            FAIL() << "network namespace unavailable: " << refusal << " (VOVE_REQUIRE_NETNS=1)";
        GTEST_SKIP() << "network namespace unavailable: " << refusal;
    }
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // A bound on the inner run: one test that hangs fails with its output
    // instead of holding the whole test program.
    const std::string command = "timeout --foreground -k 5 " + std::to_string(kInnerRunLimitSecs) +
                                " unshare -rmn sh -c '" + setup +
                                " && VOVE_TEST_NETNS=1 exec \"$0\" --gtest_filter=" + filter + "' '" +
                                std::string(self, static_cast<std::size_t>(n)) + "'";
    const int raw = std::system(command.c_str());
    ASSERT_FALSE(WIFEXITED(raw) && WEXITSTATUS(raw) == 124)
        << "inner run of " << filter << " still running after " << kInnerRunLimitSecs << " s, killed";
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "inner run of " << filter << " failed";
}

// rerun_in_namespace for a setup the kernel may refuse even inside a
// namespace of our own (a broadcast route, say): a refused setup skips the
// test with the reason instead of failing it.
inline void rerun_in_namespace_if_setup_works(const std::string& setup) {
    // A refused namespace is rerun_in_namespace's to report.
    if (namespace_refusal().empty() && std::system(("unshare -rmn sh -c '" + setup + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "the namespace refuses this setup: " << setup;
    rerun_in_namespace(setup);
}

}  // namespace vove::testing
