#include "platform/threads.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vove::platform {
namespace {

using namespace std::chrono_literals;

// The hand-over the explorer's workers wait on: a post made before or while
// waiting is taken exactly once, and a wait without one ends at its timeout.
TEST(SemaphoreTest, PostsAreTakenOnceAndWaitsTimeOut) {
    Semaphore s;
    s.post();
    s.post();
    EXPECT_TRUE(s.wait_for(0ms));
    EXPECT_TRUE(s.wait_for(0ms));
    const std::uint64_t start = monotonic_ms();
    EXPECT_FALSE(s.wait_for(50ms));
    EXPECT_GE(monotonic_ms() - start, 45u);

    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = s.wait_for(10s); });
    s.post();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(s.wait_for(0ms));
}

// Two unrelated jobs: each runs exactly once whichever thread takes it, the
// call returns only when both are done, and a job may itself run two more
// (the replay's signature window beside the draft of chain.json does).
TEST(RunSideBySide, EachJobRunsOnceBeforeTheCallReturns) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> first{0}, second{0}, inner{0};
        run_side_by_side([&] { ++first; },
                         [&] {
                             run_side_by_side([&] { inner += 1; }, [&] { inner += 10; });
                             ++second;
                         });
        ASSERT_EQ(first.load(), 1);
        ASSERT_EQ(second.load(), 1);
        ASSERT_EQ(inner.load(), 11);
    }
}

// What a thread keeps per thread is destroyed after its work returns, so a
// flag raised at the end of the work comes too early: join() waits for those
// objects too (the destructor here takes 20 ms to make the gap plain), and
// so do dropping the handle and assigning another over it. A handle
// detached first waits for nothing: dropped while its thread is blocked, it
// leaves the thread running to the end.
TEST(JoinableThread, JoinWaitsForWhatTheThreadKeptPerThread) {
    struct Kept {
        std::atomic<bool>* gone;
        ~Kept() {
            std::this_thread::sleep_for(20ms);
            gone->store(true);
        }
    };
    const auto keeping = [](std::atomic<bool>& gone) {
        auto thread = JoinableThread::start([&gone] {
            thread_local Kept kept{&gone};
            (void)kept;
        });
        EXPECT_TRUE(thread.has_value());
        return thread;
    };
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> joined{false}, dropped{false}, assigned_over{false}, assigned{false};
        auto thread = keeping(joined);
        thread->join();
        EXPECT_TRUE(joined.load()) << "round " << round;
        keeping(dropped).reset();
        EXPECT_TRUE(dropped.load()) << "round " << round;
        auto over = keeping(assigned_over);
        *over = std::move(*keeping(assigned));
        EXPECT_TRUE(assigned_over.load()) << "round " << round;
        over.reset();
        EXPECT_TRUE(assigned.load()) << "round " << round;
    }

    // Released only once the handle is gone; a drop that joined would wait
    // out the thread's own 10 s and find it gave up.
    std::atomic<bool> released{false}, ran{false};
    {
        auto thread = JoinableThread::start([&] {
            const std::uint64_t give_up = monotonic_ms() + 10'000;
            while (!released.load() && monotonic_ms() < give_up) std::this_thread::sleep_for(1ms);
            ran = released.load();
        });
        ASSERT_TRUE(thread.has_value());
        thread->detach();
    }
    released = true;
    const std::uint64_t deadline = monotonic_ms() + 10'000;
    while (!ran.load() && monotonic_ms() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ran.load());
}

long thread_page_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The heap a thread is about to fill is made resident ahead: what it then
// allocates, page by page, takes (almost) no fault. Both threads live at
// once, so each has an arena of its own, as the open's checks do.
TEST(PrefaultThreadHeap, LaterAllocationsTakeNoFaults) {
    void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool kernel_fills = ::madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    ::munmap(probe, 4096);
    if (!kernel_fills) GTEST_SKIP() << "this kernel cannot fill pages ahead";

    plan_heap_for_bulk_work();
    constexpr std::size_t kPages = 2048;  // 8 MiB in 2 KiB blocks
    std::latch all_started(2);
    std::latch all_measured(2);
    const auto fill = [&](bool prefault, long& faults) {
        return std::thread([&, prefault] {
            all_started.arrive_and_wait();
            if (prefault) prefault_thread_heap(2 * kPages * 4096);
            std::vector<char*> blocks;
            blocks.reserve(2 * kPages);
            const long before = thread_page_faults();
            for (std::size_t i = 0; i < 2 * kPages; ++i) {
                blocks.push_back(static_cast<char*>(std::malloc(2048)));
                blocks.back()[0] = 1;
                blocks.back()[2047] = 1;
            }
            faults = thread_page_faults() - before;
            all_measured.arrive_and_wait();  // no arena is let go before both are filled
            for (char* b : blocks) std::free(b);
        });
    };
    long plain = 0;
    long prefaulted = 0;
    std::thread a = fill(false, plain);
    std::thread b = fill(true, prefaulted);
    a.join();
    b.join();
    // With transparent huge pages for every mapping, a fault fills 512
    // pages and there is nothing to spare.
    if (plain <= static_cast<long>(kPages / 2)) GTEST_SKIP() << "pages fault in " << plain << " steps";
    EXPECT_LT(prefaulted, static_cast<long>(kPages / 16));
}

}  // namespace
}  // namespace vove::platform
