#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/stderr_lines.h"
#include "support/bounded_waits.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/vove_child.h"

namespace vove {
namespace {

TEST(Process, ArgumentsPassWithoutAShellAndExitsAreToldApart) {
    const auto dir = testing::fresh_dir("process");
    std::filesystem::create_directories(dir);
    const auto out = (dir / "args").string();
    // Quotes, spaces and $ reach the program as they are: no shell reads them.
    auto ran = platform::run_process("sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "'q'", "$HOME", ""});
    ASSERT_TRUE(ran) << ran.error().display_chain();
    EXPECT_TRUE(ran->success());
    EXPECT_EQ(ran->status_text(), "exit code: 0");
    EXPECT_EQ(testing::slurp(out), "a b|'q'|$HOME||");

    const auto code = platform::run_process("sh", {"-c", "exit 22"}).value();
    EXPECT_FALSE(code.success());
    EXPECT_EQ(code.status_text(), "exit code: 22");
    // A killed child has no exit status (WEXITSTATUS would read 0).
    const auto killed = platform::run_process("sh", {"-c", "kill -9 $$"}).value();
    EXPECT_FALSE(killed.success());
    EXPECT_EQ(killed.status_text(), "killed by signal 9");

    auto missing = platform::run_process("vove-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("No such file or directory"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Process, ChildStartsWithDefaultSignals) {
    // This process ignores SIGPIPE and blocks SIGTERM; the child must not
    // inherit either.
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
    const auto status = platform::run_process("sh", {"-c", "kill -TERM $$; exit 0"}).value();
    const auto pipe = platform::run_process("sh", {"-c", "yes | head -c 1 >/dev/null; exit 0"}).value();
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, old_pipe);
    EXPECT_EQ(status.status_text(), "killed by signal 15");
    EXPECT_TRUE(pipe.success());
}

TEST(Process, ChildPastItsDeadlineIsTerminatedKilledAndReaped) {
    using std::chrono::milliseconds;
    struct Case {
        const char* script;
        bool timed_out;
        const char* status;
    };
    const Case cases[] = {
        {"exit 3", false, "exit code: 3"},
        {"exec sleep 30", true, "timed out after 300 ms"},                // ends at SIGTERM
        {"trap '' TERM; exec sleep 30", true, "timed out after 300 ms"},  // needs SIGKILL
    };
    for (const Case& c : cases) {
        const std::uint64_t start = platform::monotonic_ms();
        const auto ran = platform::run_process("sh", {"-c", c.script}, platform::ProcessDeadline{milliseconds(300), milliseconds(200)});
        const std::uint64_t took = platform::monotonic_ms() - start;
        ASSERT_TRUE(ran) << ran.error().display_chain();
        EXPECT_EQ(ran->timed_out, c.timed_out) << c.script;
        EXPECT_FALSE(ran->success()) << c.script;
        EXPECT_EQ(ran->status_text(), c.status) << c.script;
        EXPECT_LT(took, 3000u) << c.script;
        // Reaped: this process has no child left, not even a zombie.
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.script;
    }
}

TEST(Process, ExclusiveFileRefusesWhatIsThere) {
    const auto dir = testing::fresh_dir("exclusive");
    std::filesystem::create_directories(dir);
    const auto link = dir / "link";
    std::filesystem::create_symlink(dir / "target", link);
    EXPECT_FALSE(platform::create_exclusive_file(link.string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    ASSERT_TRUE(platform::create_exclusive_file((dir / "new").string()));
    EXPECT_EQ(std::filesystem::status(dir / "new").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(platform::create_exclusive_file((dir / "new").string()));
    std::filesystem::remove_all(dir);
}

// Once stderr never waits, a child's stderr is a pipe its parent reads while
// it waits, passing each line on: the child's lines come out as its own
// would, and a stderr nobody reads holds neither the child nor the wait
// (before, the child waited in its write until its deadline ended it).
TEST(Process, AChildsStderrHoldsNothingOnceStderrNeverWaits) {
    const auto code = testing::exit_code_of_forked(
        [] {
            int ends[2];
            if (::pipe(ends) != 0) return 10;
            ::dup2(ends[1], STDERR_FILENO);
            platform::stop_waiting_for_stderr();
            const auto said = platform::run_process("sh", {"-c", "echo one >&2; printf 'two' >&2; exit 3"});
            if (!said || said->code != 3) return 11;
            std::string got(64, '\0');
            const ssize_t n = ::read(ends[0], got.data(), got.size());
            if (n < 0 || got.substr(0, static_cast<std::size_t>(n)) != "one\ntwo\n") return 12;

            testing::fill_to_the_brim(ends[1]);
            const auto flood =
                platform::run_process("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' y >&2; seq 1 20000 >&2; exit 4"},
                                      platform::ProcessDeadline{std::chrono::milliseconds(20000)});
            if (!flood || flood->timed_out || flood->code != 4) return 13;
            return 0;
        },
        30000);
    EXPECT_EQ(code, 0) << "10 and up: the step that failed; none: killed or hung";
}

}  // namespace
}  // namespace vove
