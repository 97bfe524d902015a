#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/durable_files.h"
#include "platform/files.h"
#include "platform/named_mutex.h"
#include "platform/threads.h"
#include "support/regtest.h"

namespace vove::platform {
namespace {

using vove::testing::fresh_dir;

TEST(DurableFiles, SyncedWriteRenameAndExistence) {
    const auto dir = fresh_dir("durable");
    ASSERT_TRUE(create_dir_all(dir / "a" / "b"));
    ASSERT_TRUE(create_dir_all(dir / "a" / "b"));  // existing is fine
    const auto file = dir / "a" / "b" / "f.txt";
    EXPECT_EQ(path_exists(file).value(), false);
    ASSERT_TRUE(write_file_synced(file, "hello"));
    EXPECT_EQ(read_file(file).value(), "hello");
    ASSERT_TRUE(write_file_synced(dir / "g.txt", "new"));
    ASSERT_TRUE(rename_replace(dir / "g.txt", file));
    EXPECT_EQ(read_file(file).value(), "new");
    EXPECT_EQ(path_exists(dir / "g.txt").value(), false);
    EXPECT_TRUE(sync_directory(dir));
    // A file where a directory should be: not absence, a real error.
    auto inside = path_exists(file / "x");
    ASSERT_FALSE(inside);
    EXPECT_NE(inside.error().message().find("os error"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(DurableFiles, ExclusiveFileLockExcludesAnotherHolder) {
    const auto dir = fresh_dir("flock");
    ASSERT_TRUE(create_dir_all(dir));
    const auto lock_path = dir / "storage.lock";
    auto first = FileLock::acquire(lock_path, FileLockMode::exclusive);
    ASSERT_TRUE(first);
    std::atomic<bool> got{false};
    // flock locks belong to the open file description, so a second open in
    // the same process contends like another process would.
    std::thread other([&] {
        auto second = FileLock::acquire(lock_path, FileLockMode::exclusive);
        got = second.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    first->release();
    other.join();
    EXPECT_TRUE(got.load());
    std::filesystem::remove_all(dir);
}

TEST(NamedMutexDeathTest, PoisonedByUnwindingHolderIsFatal) {
    NamedMutex mutex("storage");
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.poisoned());
    EXPECT_EXIT((void)mutex.lock(), ::testing::ExitedWithCode(1), "storage mutex poisoned");
}

TEST(NamedMutex, NormalUnlockDoesNotPoison) {
    NamedMutex mutex("chain");
    { auto guard = mutex.lock(); }
    { auto guard = mutex.lock(); }
    EXPECT_FALSE(mutex.poisoned());
}

TEST(ParallelRanges, CoversEveryIndexOnce) {
    for (std::size_t count : {0u, 1u, 7u, 1000u}) {
        std::vector<std::atomic<int>> seen(count);
        parallel_ranges(count, 0, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) seen[i]++;
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    }
    // No thread to be had: the caller does all the work instead of the
    // process ending on an escaped exception.
    set_thread_start_failure_for_testing(true);
    std::vector<std::atomic<int>> seen(1000);
    parallel_ranges(seen.size(), 4, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) seen[i]++;
    });
    set_thread_start_failure_for_testing(false);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << i;
}

}  // namespace
}  // namespace vove::platform
