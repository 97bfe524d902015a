#include "platform/threads.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vove::platform {

void plan_heap_for_bulk_work() {
    constexpr int kMiB = 1 << 20;
    (void)::mallopt(M_TOP_PAD, 64 * kMiB);
    (void)::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
}

namespace {

std::atomic<bool> g_refuse_threads{false};

// Starts one worker; false when the system refuses the thread.
template <typename Runner>
bool start_worker(std::vector<std::thread>& pool, Runner& runner) {
    try {
        if (g_refuse_threads.load(std::memory_order_relaxed))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        pool.emplace_back(runner);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

bool spawn_detached(std::function<void()> work) {
    try {
        if (g_refuse_threads.load(std::memory_order_relaxed)) return false;
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void set_thread_start_failure_for_testing(bool fail) {
    g_refuse_threads.store(fail, std::memory_order_relaxed);
}

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_ranges(std::size_t count, unsigned max_threads,
                     const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    unsigned threads = max_threads == 0 ? hardware_threads() : max_threads;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (threads <= 1) {
        work(0, count);
        return;
    }
    // More ranges than threads so an uneven range does not idle the rest.
    const std::size_t ranges = std::min<std::size_t>(count, std::size_t{threads} * 4);
    std::atomic<std::size_t> next{0};
    auto runner = [&] {
        for (;;) {
            const std::size_t r = next.fetch_add(1, std::memory_order_relaxed);
            if (r >= ranges) return;
            const std::size_t begin = count * r / ranges;
            const std::size_t end = count * (r + 1) / ranges;
            if (begin < end) work(begin, end);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    // The ranges are taken from a shared counter, so however many workers
    // start, every range runs exactly once.
    for (unsigned i = 1; i < threads; ++i)
        if (!start_worker(pool, runner)) break;
    runner();
    for (auto& t : pool) t.join();
}

}  // namespace vove::platform
