// Lines to stdout that never wait for its reader: stdout is made a pipe or
// a socket of the test's own, which it fills, drains and reads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/output.h"
#include "support/vove_child.h"

namespace vove::platform {
namespace {

// Stdout swapped for `fd` (the test's end of a pipe or socket) while it
// lives; everything gtest has buffered goes out first.
class StdoutSwapped {
public:
    explicit StdoutSwapped(int fd) {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~StdoutSwapped() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutSwapped(const StdoutSwapped&) = delete;
    StdoutSwapped& operator=(const StdoutSwapped&) = delete;

private:
    int saved_ = -1;
};

// Fills `fd` (put in non-blocking mode for it, then back) until it takes
// nothing more.
void fill(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Runs `write` on a thread of its own: its result, or a failure when it did
// not return within 2 s (the thread is then left waiting; the test is lost
// anyway).
bool returns_at_once(const std::function<bool()>& write, bool& result) {
    auto done = std::make_shared<std::atomic<int>>(-1);
    std::thread([write, done] { *done = write() ? 1 : 0; }).detach();
    const std::uint64_t end = monotonic_ms() + 2000;
    while (*done < 0 && monotonic_ms() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    result = *done == 1;
    return *done >= 0;
}

TEST(NonBlockingStdout, AFullPipeDropsTheLineAndTakesTheNextWholeOnceRead) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    NonBlockingStdout out;
    fill(ends[1]);
    bool written = true;
    {
        const StdoutSwapped swapped(ends[1]);
        ASSERT_TRUE(returns_at_once([&] { return out.write_line("first"); }, written));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(testing::drain_past_filler(ends[0]), "");
    {
        const StdoutSwapped swapped(ends[1]);
        EXPECT_TRUE(out.write_line("second"));
    }
    EXPECT_EQ(testing::drain_past_filler(ends[0]), "second\n");
    // Stdout's own descriptor keeps its mode: a process shares it.
    EXPECT_EQ(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0);

    // No reader left: dropped, without a signal.
    ::close(ends[0]);
    {
        const StdoutSwapped swapped(ends[1]);
        EXPECT_FALSE(out.write_line("third"));
    }
    ::close(ends[1]);
}

// A socket can take part of a line: the rest goes out before any other
// line, and lines offered meanwhile are dropped, so no line is ever cut.
TEST(NonBlockingStdout, APartWrittenLineIsFinishedBeforeAnyOther) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    NonBlockingStdout out;
    const std::string long_line(1 << 20, 'L');  // more than the socket holds
    bool written = false;
    {
        const StdoutSwapped swapped(ends[0]);
        ASSERT_TRUE(returns_at_once([&] { return out.write_line(long_line); }, written));
        EXPECT_TRUE(written);  // begun
        ASSERT_TRUE(returns_at_once([&] { return out.write_line("dropped"); }, written));
        EXPECT_FALSE(written);
    }
    std::string got;
    char buffer[65536];
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    for (int round = 0; round < 1000 && got.size() < long_line.size() + 1; ++round) {
        for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        const StdoutSwapped swapped(ends[0]);
        (void)out.write_line("next");
    }
    for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ASSERT_GT(got.size(), long_line.size());
    EXPECT_EQ(got.substr(0, long_line.size() + 1), long_line + "\n");
    EXPECT_EQ(got.find("dropped"), std::string::npos);
    EXPECT_TRUE(got.substr(long_line.size() + 1).starts_with("next\n"));
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace vove::platform
