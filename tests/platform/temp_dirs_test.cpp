// Temporary directories of test and benchmark runs: a run that is killed
// never reaches its cleanup, so the next run under the same name removes
// what it left, but never a directory whose owner still runs.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dirs.h"

namespace {

namespace fs = std::filesystem;
using vove::testing::temp_dir_removed_at_exit;

TEST(TempDirs, TheNextRunRemovesWhatAKilledRunLeftAndNothingOfALiveOne) {
    const std::string name = "vove-stale-probe-" + std::to_string(::getpid());
    const fs::path parent = fs::temp_directory_path();

    // A run killed after it made its directory.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        const fs::path dir = temp_dir_removed_at_exit(name);
        fs::create_directories(dir / "data");
        std::ofstream(dir / "data" / "chain.json") << "{}";
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    const fs::path left = parent / (name + "-" + std::to_string(killed));
    ASSERT_TRUE(fs::exists(left / "data" / "chain.json"));

    // A run that still goes on (blocked on a pipe until we close it), and a
    // directory of another name that merely starts with this one.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        ::close(pipe_fds[1]);
        char byte;
        (void)::read(pipe_fds[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe_fds[0]);
    const fs::path live = parent / (name + "-" + std::to_string(running));
    const fs::path other = parent / (name + "-other-" + std::to_string(killed));
    fs::create_directories(live);
    fs::create_directories(other);

    const fs::path mine = temp_dir_removed_at_exit(name);
    EXPECT_EQ(mine, parent / (name + "-" + std::to_string(::getpid())));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));

    ::close(pipe_fds[1]);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    fs::remove_all(live);
    fs::remove_all(other);
}

}  // namespace
