#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/durable_files.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/threads.h"
#include "support/bounded_waits.h"
#include "support/files.h"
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
    EXPECT_EQ(testing::read_file(file).value(), "hello");
    ASSERT_TRUE(write_file_synced(dir / "g.txt", "new"));
    ASSERT_TRUE(rename_replace(dir / "g.txt", file));
    EXPECT_EQ(testing::read_file(file).value(), "new");
    EXPECT_EQ(path_exists(dir / "g.txt").value(), false);
    EXPECT_TRUE(sync_directory(dir));
    // A file where a directory should be: not absence, a real error.
    auto inside = path_exists(file / "x");
    ASSERT_FALSE(inside);
    EXPECT_NE(inside.error().message().find("os error"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A file begun without a name shows under none until it is finished, then
// under the name given (replacing what was there); one dropped unfinished
// leaves nothing behind. A file removed in the background loses its name
// before the call returns.
TEST(DurableFiles, UnnamedFileIsNamedOnlyWhenFinished) {
    const auto dir = fresh_dir("unnamed");
    ASSERT_TRUE(create_dir_all(dir));
    ASSERT_TRUE(write_file_synced(dir / "f.txt", "old"));
    {
        auto dropped = SyncedFileWriter::open_unnamed(dir).value();
        ASSERT_TRUE(dropped.append("never named"));
    }
    auto writer = SyncedFileWriter::open_unnamed(dir).value();
    ASSERT_TRUE(writer.append("new "));
    ASSERT_TRUE(writer.flush_written());
    ASSERT_TRUE(writer.append("contents"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
    ASSERT_TRUE(writer.finish_as(dir / "f.txt"));
    EXPECT_EQ(testing::read_file(dir / "f.txt").value(), "new contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 1);
    EXPECT_FALSE(SyncedFileWriter::open_unnamed(dir / "missing"));

    // A file let go of in the background has lost its name on return, so
    // the name is free for a new file at once; a missing one is no error.
    remove_file_in_background(dir / "f.txt");
    EXPECT_EQ(path_exists(dir / "f.txt").value(), false);
    ASSERT_TRUE(write_file_synced(dir / "f.txt", "next"));
    EXPECT_EQ(testing::read_file(dir / "f.txt").value(), "next");
    remove_file_in_background(dir / "never.txt");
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

// The process lock writes its holder's id into the lock file: a lock file
// planted as a link to another file is refused, never truncated through.
TEST(DurableFiles, ProcessLockNeverWritesThroughALink) {
    const auto dir = fresh_dir("process-lock-link");
    ASSERT_TRUE(create_dir_all(dir));
    const auto victim = dir / "victim.txt";
    ASSERT_TRUE(write_file_synced(victim, "precious"));
    const auto lock_path = dir / "node.lock";
    for (const bool symbolic : {true, false}) {
        if (symbolic) std::filesystem::create_symlink(victim, lock_path);
        else std::filesystem::create_hard_link(victim, lock_path);
        const auto taken = take_process_lock(lock_path);
        EXPECT_FALSE(taken && taken->lock) << symbolic;
        EXPECT_EQ(testing::read_file(victim).value(), "precious") << symbolic;
        std::filesystem::remove(lock_path);
    }
    const auto own = take_process_lock(lock_path);
    ASSERT_TRUE(own && own->lock);
    EXPECT_EQ(testing::read_file(lock_path).value(), std::to_string(::getpid()) + "\n");
    std::filesystem::remove_all(dir);
}

TEST(DurableFiles, OnlyRegularFilesAreReadAndNothingWaits) {
    const auto dir = fresh_dir("regular");
    ASSERT_TRUE(create_dir_all(dir / "sub"));
    ASSERT_TRUE(write_file_synced(dir / "plain.json", "{}"));
    std::filesystem::create_symlink(dir / "plain.json", dir / "link.json");
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    EXPECT_EQ(read_file_checked(dir / "plain.json").value(), "{}");
    EXPECT_EQ(read_file_checked(dir / "link.json").value(), "{}");
    struct Case {
        const char* name;
        const char* kind;
    };
    // A FIFO would hang the open or the read; /dev/zero would read until
    // memory runs out.
    for (const Case& c : {Case{"fifo.json", "a FIFO"}, Case{"zero.json", "a character device"},
                          Case{"sub", "a directory"}}) {
        const auto read = read_file_checked(dir / c.name);
        ASSERT_FALSE(read) << c.name;
        EXPECT_FALSE(read.error().not_found);
        EXPECT_EQ(read.error().error.message(),
                  (dir / c.name).string() + " is not a regular file (" + c.kind + ")");
    }
    EXPECT_TRUE(read_file_checked(dir / "absent.json").error().not_found);
    std::filesystem::remove_all(dir);
}

// A link whose target is missing (a disk not mounted) used to read as "no
// such file", and the stores created a fresh file over it. Only a path with
// no entry at all is absent; such a link is an error naming it, and is set
// aside as the link itself.
TEST(DurableFiles, ALinkToNothingIsNotAnAbsentFile) {
    const auto dir = fresh_dir("dangling");
    ASSERT_TRUE(create_dir_all(dir));
    const auto link = dir / "chain.json";
    const auto target = dir / "unmounted" / "chain.json";
    std::filesystem::create_symlink(target, link);
    const std::string named = link.string() + " is a symbolic link to " + target.string() + ", which does not exist";
    const auto read = read_file_checked(link);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().not_found);
    EXPECT_TRUE(read.error().dangling_link);
    EXPECT_EQ(read.error().error.message(), named);
    const auto mapped = map_file_checked(link);
    ASSERT_FALSE(mapped);
    EXPECT_TRUE(mapped.error().dangling_link);
    EXPECT_EQ(mapped.error().error.message(), named);
    EXPECT_TRUE(path_exists(link).value());

    const auto aside = set_aside(link).value();
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->filename().string().starts_with("chain.json.bad-")) << *aside;
    EXPECT_EQ(std::filesystem::read_symlink(*aside), target);
    EXPECT_FALSE(path_exists(link).value());
    EXPECT_EQ(set_aside(link).value(), std::nullopt);
    // A second file set aside in the same second takes a name of its own.
    ASSERT_TRUE(write_file_synced(link, "{}"));
    const auto second = set_aside(link).value();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *aside);
    EXPECT_EQ(testing::read_file(*second).value(), "{}");
    std::filesystem::remove_all(dir);
}

// Whether a path lies in a directory is decided on what the names lead to,
// part by part: "data2" is not inside "data", nor is a link out of it.
TEST(DurableFiles, WhatLiesWithinADirectory) {
    const auto dir = fresh_dir("within");
    ASSERT_TRUE(create_dir_all(dir / "data" / "sub"));
    ASSERT_TRUE(create_dir_all(dir / "data2"));
    std::filesystem::create_symlink(dir / "data2", dir / "data" / "out");
    std::filesystem::create_symlink(dir / "data", dir / "alias");
    const struct {
        std::filesystem::path path;
        bool within;
    } cases[] = {
        {dir / "data" / "peers.json", true},
        {dir / "data" / "sub" / ".." / "new" / "x.json", true},
        {dir / "alias" / "peers.json", true},
        {dir / "data", false},
        {dir / "data" / ".." / "data2" / "x.json", false},
        {dir / "data2" / "x.json", false},
        {dir / "data" / "out" / "x.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_is_within(c.path, dir / "data"), c.within) << c.path;
    EXPECT_TRUE(path_is_within(dir / "data" / "peers.json", dir / "alias" / ""));
    std::filesystem::remove_all(dir);
}

// A bound refuses a larger file before reading it; the configuration's
// reader also takes a pipe, but waits for its bytes only so long.
TEST(DurableFiles, BoundedReadsAndPipesThatEndOrFail) {
    const auto dir = fresh_dir("bounded");
    ASSERT_TRUE(create_dir_all(dir));
    ASSERT_TRUE(write_file_synced(dir / "ten.json", "0123456789"));
    EXPECT_EQ(read_file_checked(dir / "ten.json", nullptr, 10).value(), "0123456789");
    const auto over = read_file_checked(dir / "ten.json", nullptr, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().error.message(), (dir / "ten.json").string() + " is too large: 10 bytes, at most 9 allowed");
    EXPECT_EQ(read_file_or_pipe(dir / "ten.json", 10, 100).value(), "0123456789");
    EXPECT_FALSE(read_file_or_pipe(dir / "ten.json", 9, 100));

    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that comes late, writes and closes. It waits for the reader
    // a bounded time (a write-only open of a fifo blocks until one comes),
    // so a read that never opens the fifo fails the test but cannot hang it.
    const auto write_through = [&](std::string bytes) {
        return std::thread([&fifo, bytes] {
            int fd = -1;
            for (const std::uint64_t end = monotonic_ms() + 10000; fd < 0 && monotonic_ms() < end;) {
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) sleep_ms(5);
            }
            if (fd < 0) return;
            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        });
    };
    std::thread writer = write_through("abc");
    EXPECT_EQ(read_file_or_pipe(fifo, 10, 5000).value(), "abc");
    writer.join();
    writer = write_through(std::string(11, 'x'));
    auto big = read_file_or_pipe(fifo, 10, 5000);
    writer.join();
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), fifo.string() + " is too large: over 10 bytes, at most 10 allowed");

    // Nobody writes: an error once the wait is over, not a hang.
    const std::uint64_t start = monotonic_ms();
    auto silent = read_file_or_pipe(fifo, 10, 300);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message(), fifo.string() + " gave no data for 1 s");
    EXPECT_LT(monotonic_ms() - start, 3000u);
    // A device is neither a file nor a pipe.
    EXPECT_EQ(read_file_or_pipe("/dev/zero", 10, 300).error().message(),
              "/dev/zero is not a regular file or a pipe (a character device)");
    std::filesystem::remove_all(dir);
}

// The mapped read keeps the checked read's rules: regular files only,
// absence told apart, and the same bytes (an empty file maps to nothing).
TEST(DurableFiles, MappedReadKeepsTheCheckedReadRules) {
    const auto dir = fresh_dir("mapped");
    ASSERT_TRUE(create_dir_all(dir / "sub"));
    ASSERT_TRUE(write_file_synced(dir / "plain.json", "{\"a\": 1}"));
    ASSERT_TRUE(write_file_synced(dir / "empty.json", ""));
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    FileIdentity identity;
    auto mapped = map_file_checked(dir / "plain.json", &identity);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->text(), "{\"a\": 1}");
    EXPECT_EQ(identity, file_identity(dir / "plain.json").value());
    const MappedFile moved = std::move(*mapped);
    EXPECT_EQ(moved.text(), "{\"a\": 1}");
    std::string pages(3 * 4096 + 100, 'x');
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(write_file_synced(dir / "pages.json", pages));
    auto long_map = map_file_checked(dir / "pages.json").value();
    EXPECT_EQ(long_map.text(), pages);
    // The same bytes copied out, the moved map's too; never past the end.
    const MappedFile reader = std::move(long_map);
    const struct {
        std::size_t offset, size;
        bool read;
    } copies[] = {{0, pages.size(), true}, {4095, 2, true},     {pages.size() - 1, 1, true},
                  {pages.size(), 0, true}, {pages.size() - 1, 2, false}, {pages.size() + 1, 0, false}};
    for (const auto& c : copies) {
        std::string out(c.size, '?');
        EXPECT_EQ(reader.read_at(c.offset, std::span<char>(out)), c.read) << c.offset << "+" << c.size;
        if (c.read) {
            EXPECT_EQ(out, pages.substr(c.offset, c.size));
        }
    }
    EXPECT_EQ(map_file_checked(dir / "empty.json").value().text(), "");
    for (const char* name : {"fifo.json", "sub"}) {
        const auto refused = map_file_checked(dir / name);
        ASSERT_FALSE(refused) << name;
        EXPECT_FALSE(refused.error().not_found);
        EXPECT_EQ(refused.error().error.message(), read_file_checked(dir / name).error().error.message());
    }
    EXPECT_TRUE(map_file_checked(dir / "absent.json").error().not_found);
    std::filesystem::remove_all(dir);
}

TEST(DurableFiles, LockWaitOnAStoppedHolderSpeaksOnceThenGivesUp) {
    const auto dir = fresh_dir("lockwait");
    ASSERT_TRUE(create_dir_all(dir));
    const auto lock_path = dir / "storage.lock";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = FileLock::acquire(lock_path, FileLockMode::exclusive);
        ::raise(SIGSTOP);  // a writer stopped while it holds the lock
        ::_exit(lock ? 0 : 1);
    }
    // Killed on every way out: a stopped child would outlive the test
    // program and keep its output open.
    testing::ChildGuard kill_holder(holder);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    int notices = 0;
    LockWait wait;
    wait.notice_after_ms = 50;
    wait.give_up_after_ms = 300;
    wait.on_notice = [&] { ++notices; };
    for (FileLockMode mode : {FileLockMode::shared, FileLockMode::exclusive}) {
        notices = 0;
        const auto denied = FileLock::acquire(lock_path, mode, wait);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().message(), "gave up after 300 ms waiting for the lock on " + lock_path.string());
        EXPECT_EQ(notices, 1);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &status, 0);
    kill_holder.release();
    notices = 0;
    EXPECT_TRUE(FileLock::acquire(lock_path, FileLockMode::exclusive, wait));
    EXPECT_EQ(notices, 0);  // a free lock is taken without a word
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
}

// The workers are shared and kept: calls made inside another call's ranges
// (every worker then busy) and calls from several threads at once still end,
// each index covered once.
TEST(ParallelRanges, NestedAndConcurrentCallsEnd) {
    constexpr std::size_t kOuter = 64;
    constexpr std::size_t kInner = 200;
    std::vector<std::atomic<int>> seen(kOuter * kInner);
    parallel_ranges(kOuter, 0, [&](std::size_t b, std::size_t e) {
        for (std::size_t o = b; o < e; ++o)
            parallel_ranges(kInner, 0, [&](std::size_t ib, std::size_t ie) {
                for (std::size_t i = ib; i < ie; ++i) seen[o * kInner + i]++;
            });
    });
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;

    std::vector<std::atomic<int>> counts(6);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < counts.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round)
                parallel_ranges(100, 0, [&](std::size_t b, std::size_t e) {
                    counts[c] += static_cast<int>(e - b);
                });
        });
    for (auto& t : callers) t.join();
    for (const auto& n : counts) EXPECT_EQ(n.load(), 50 * 100);
}

}  // namespace
}  // namespace vove::platform
