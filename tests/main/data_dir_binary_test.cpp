// What the user sees when the data directory or the output is not as it
// should be: stdout on a full device, a stored file that is a FIFO, a lock
// held by another process.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "ledger/address.h"
#include "ledger/storage.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "support/netns.h"
#include "support/run_vove.h"

namespace {

using vove::testing::RunResult;
using vove::testing::slurp;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";
const std::string kOutputFailed =
    "error: writing the output to stdout failed (the command itself completed; anything it changed stays "
    "saved): No space left on device (os error 28)\n";

class DataDirBinary : public vove::testing::RegtestBinaryTest {};

TEST_F(DataDirBinary, OutputThatCannotBeWrittenFailsTheCommandButKeepsItsChange) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    ASSERT_EQ(vove("init").status, 0);
    const RunResult info = vove("info", "", "/dev/full");
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, kOutputFailed);

    // The new key's secret never reached the user, yet the key is stored: the
    // status says the output failed, the message says the key is saved.
    const RunResult made = vove("wallet-new", kOptIn, "/dev/full");
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n" + kOutputFailed);
    EXPECT_NE(data("wallet.json").find("\"label\": \"default\""), std::string::npos);
}

// Faults injected into the save of a mined block (strace): the exit status
// says exactly whether the block is stored, and chain.json is never emptied.
TEST_F(DataDirBinary, TheStatusOfASaveThatMeetsAFaultMatchesTheFile) {
    if (std::system("strace -o /dev/null -e trace=none true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not available or may not trace here";
    ASSERT_EQ(vove("wallet-new", kOptIn).status, 0);
    ASSERT_EQ(vove("mine 1").status, 0);
    // The write fault is held to chain.tmp by its path: counted over every
    // write, it would hit whatever the process writes first (a sanitizer's
    // runtime probes memory by writing it to a pipe).
    const std::string tmp_only = "-P '" + (dir_ / "data" / "chain.tmp").string() + "' ";
    struct Case {
        const char* inject;  // the second fsync is the directory's
        bool tmp_only;
        bool stored;
        const char* err;
    };
    const auto chain = dir_ / "data" / "chain.json";
    for (const Case& c :
         {Case{"rename:error=EXDEV", false, false, "error: Invalid cross-device link (os error 18)\n"},
          Case{"write:error=ENOSPC:when=1", true, false, "error: No space left on device (os error 28)\n"},
          Case{"fsync:error=EIO:when=2", false, true, "warning: "}}) {
        const std::string before = slurp(chain);
        const RunResult r =
            vove("mine 1", "strace -f -o /dev/null " + (c.tmp_only ? tmp_only : "") + "-e inject=" + c.inject);
        const std::string after = slurp(chain);
        EXPECT_EQ(r.status, c.stored ? 0 : 1) << c.inject << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err)) << c.inject << r.err;
        EXPECT_EQ(after != before, c.stored) << c.inject;
        EXPECT_EQ(r.out.find("mined height=") != std::string::npos, c.stored) << c.inject;
        EXPECT_FALSE(after.empty());
        EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "chain.tmp")) << c.inject;
    }
    EXPECT_EQ(vove("validate").status, 0);
}

TEST_F(DataDirBinary, AFifoInPlaceOfAStoredFileFailsAtOnce) {
    ASSERT_EQ(vove("init").status, 0);
    for (const char* name : {"chain.json", "wallet.json"}) {
        const auto path = dir_ / "data" / name;
        const std::string saved = slurp(path);
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // `timeout` only keeps a regression from hanging the suite.
        const RunResult r = vove(std::string(name) == "chain.json" ? "validate" : "wallet-list", "timeout 20");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "error: " + path.string() + " is not a regular file (a FIFO)\n");
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << saved;
    }
}

TEST_F(DataDirBinary, ACommandWaitingForTheLockSaysSoAndGoesOnWhenItIsFree) {
    ASSERT_EQ(vove("init").status, 0);
    const auto lock_file = dir_ / "data" / "storage.lock";
    auto held = vove::platform::FileLock::acquire(lock_file, vove::platform::FileLockMode::exclusive);
    ASSERT_TRUE(held);
    RunResult waited;
    std::thread command([&] { waited = vove("wallet-list"); });
    const std::string notice = "waiting for another vove process that holds the data-directory lock " +
                               lock_file.string() + " (giving up after 120 s)\n";
    const std::uint64_t deadline = vove::platform::monotonic_ms() + 20'000;
    bool seen = false;
    while (!seen && vove::platform::monotonic_ms() < deadline) {
        seen = slurp(dir_ / "stderr.txt") == notice;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    held->release();
    command.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.err, notice);
    EXPECT_EQ(waited.out, "wallet empty; run wallet-new\n");
}

// A data directory on a read-only mount is said to be read-only, not locked
// by a process that does not exist. The mount is made in a namespace of the
// test's own.
TEST_F(DataDirBinary, ARemountedReadOnlyDataDirectoryIsSaidToBeReadOnly) {
    if (!vove::testing::inside_test_namespace()) {
        vove::testing::rerun_in_namespace("true");
        return;
    }
    ASSERT_EQ(vove("wallet-new", kOptIn).status, 0);
    ASSERT_EQ(vove("mine 2").status, 0);
    vove::Hash20 someone{};
    someone.fill(0x22);
    const std::string send = "send " + vove::format_address(vove::Address{"rzav", someone}) + " 1";
    const std::string data_dir = (dir_ / "data").string();
    ASSERT_EQ(std::system(("mount --bind '" + data_dir + "' '" + data_dir + "' && mount -o remount,bind,ro '" +
                           data_dir + "' '" + data_dir + "'").c_str()),
              0);
    // Unmounted on every path, so the directory can be removed.
    struct Unmount {
        std::string dir;
        ~Unmount() { (void)std::system(("umount '" + dir + "'").c_str()); }
    } unmount{data_dir};
    const std::string read_only = "the data directory " + data_dir + " is read-only: Read-only file system (os error 30)\n";
    for (const std::string& command : {std::string("wallet-new"), std::string("mine 1"), send}) {
        const RunResult run = vove(command, kOptIn);
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_TRUE(run.err.ends_with(read_only)) << command << ": " << run.err;
        EXPECT_EQ(run.err.find("locked by another"), std::string::npos) << command;
    }
}

}  // namespace
