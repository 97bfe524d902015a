#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vove::platform {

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
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(runner);
    runner();
    for (auto& t : pool) t.join();
}

}  // namespace vove::platform
