#include "explorer/snapshot_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vove {
namespace {

// A file whose identity and contents the test sets; loads count themselves.
struct FakeFile {
    std::atomic<int> identity{1};
    std::atomic<bool> exists{true};
    std::atomic<bool> damaged{false};
    std::atomic<int> load_calls{0};
    std::atomic<int> last_previous{-1};  // the kept value the last load was given, 0 for none
};

using Cache = SnapshotCache<int, int>;

Cache cache_over(FakeFile& file) {
    return Cache(
        [&file]() -> Result<std::optional<int>> {
            if (!file.exists) return std::optional<int>();
            return std::optional<int>(file.identity.load());
        },
        [&file](const std::shared_ptr<const int>& previous) -> Result<Cache::Loaded> {
            ++file.load_calls;
            file.last_previous = previous ? *previous : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (file.damaged) return fail("damaged");
            const int id = file.identity;
            return Cache::Loaded{std::make_shared<const int>(id * 10), id};
        });
}

TEST(SnapshotCacheTest, UnchangedFileLoadsOnceChangedFileReloads) {
    FakeFile file;
    Cache cache = cache_over(file);
    EXPECT_EQ(**cache.get(), 10);
    EXPECT_EQ(**cache.get(), 10);
    EXPECT_EQ(file.load_calls, 1);
    EXPECT_EQ(file.last_previous, 0);
    file.identity = 2;  // another process saved
    EXPECT_EQ(**cache.get(), 20);
    EXPECT_EQ(file.last_previous, 10);  // the reload may build on it
    EXPECT_EQ(cache.loads(), 2u);
}

TEST(SnapshotCacheTest, ConcurrentRequestsShareOneLoad) {
    FakeFile file;
    Cache cache = cache_over(file);
    std::vector<std::thread> requests;
    for (int i = 0; i < 8; ++i) requests.emplace_back([&] { EXPECT_EQ(**cache.get(), 10); });
    for (auto& t : requests) t.join();
    EXPECT_EQ(file.load_calls, 1);
}

TEST(SnapshotCacheTest, FailuresAndMissingFilesAreNeverKept) {
    FakeFile file;
    Cache cache = cache_over(file);
    ASSERT_TRUE(cache.get());
    file.identity = 2;
    file.damaged = true;
    EXPECT_EQ(cache.get().error().message(), "damaged");
    EXPECT_EQ(cache.get().error().message(), "damaged");  // retried, not remembered
    EXPECT_EQ(file.load_calls, 3);
    file.damaged = false;
    EXPECT_EQ(**cache.get(), 20);
    // A missing file is loaded (and created) each time it is missing.
    file.exists = false;
    ASSERT_TRUE(cache.get());
    ASSERT_TRUE(cache.get());
    EXPECT_EQ(file.load_calls, 6);
}

}  // namespace
}  // namespace vove
