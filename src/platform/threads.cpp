#include "platform/threads.h"

#include <malloc.h>
#include <sys/mman.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace vove::platform {

void plan_heap_for_bulk_work() {
    constexpr int kMiB = 1 << 20;
    (void)::mallopt(M_TOP_PAD, 64 * kMiB);
    (void)::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
    plan_thread_heap_for_bulk_work();
}

namespace {

// Takes about `bytes` from the calling thread's arena in pieces, hands each
// page-aligned span to `advise` and gives the pieces back at once: they join
// the arena's free space (a freed top is kept, see above), which the
// allocations that follow are carved from. Stops at the first advice the
// kernel refuses.
template <class Advise>
void advise_thread_heap(std::size_t bytes, Advise advise) {
    constexpr std::size_t kPage = 4096;
    // Pieces well below the mmap threshold, so each comes from this
    // thread's arena rather than a mapping of its own.
    constexpr std::size_t kPiece = std::size_t{16} << 20;
    std::vector<void*> pieces;
    for (std::size_t left = bytes; left >= 16 * kPage;) {
        const std::size_t size = std::min(left, kPiece);
        void* piece = std::malloc(size);
        if (piece == nullptr) break;
        pieces.push_back(piece);
        left -= size;
        const auto first = (reinterpret_cast<std::uintptr_t>(piece) + kPage - 1) & ~(kPage - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(piece) + size) & ~(kPage - 1);
        if (last > first && !advise(reinterpret_cast<void*>(first), last - first)) break;
    }
    for (void* piece : pieces) std::free(piece);
}

// Huge pages where the system gives them on request: a first touch then
// faults in 2 MiB at once instead of 4 KiB, and under virtualization each
// fault costs tens of microseconds. A system that refuses changes nothing.
bool ask_huge_pages(void* start, std::size_t length) {
#ifdef MADV_HUGEPAGE
    (void)::madvise(start, length, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
#endif
    return true;
}

// ask_huge_pages, and the span's first 2 MiB block made resident at once
// where it is shared with what the arena already touched (its own header,
// at the start of a new thread's arena): a block that holds a small page
// is never given a huge one, so it would fault in page by page.
bool ask_huge_pages_filling_the_first(void* start, std::size_t length) {
    ask_huge_pages(start, length);
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t boundary = std::min((from + kHuge - 1) & ~(kHuge - 1), from + length);
    if (boundary > from) (void)::madvise(start, boundary - from, MADV_POPULATE_WRITE);
#endif
    return true;
}

}  // namespace

void prefault_thread_heap(std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    advise_thread_heap(bytes, [](void* start, std::size_t length) {
        ask_huge_pages(start, length);
        // A kernel without it, or short of memory: no more.
        return ::madvise(start, length, MADV_POPULATE_WRITE) == 0;
    });
#else
    (void)bytes;
#endif
}

void plan_thread_heap_for_bulk_work() {
    // Only the first piece can share a block with what came before it.
    bool first = true;
    advise_thread_heap(kBulkThreadHeapBytes, [&](void* start, std::size_t length) {
        const bool ok = first ? ask_huge_pages_filling_the_first(start, length) : ask_huge_pages(start, length);
        first = false;
        return ok;
    });
}

bool spawn_detached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<JoinableThread> JoinableThread::start(std::function<void()> work) {
    try {
        return JoinableThread(std::thread(std::move(work)));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        let_go();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

JoinableThread::~JoinableThread() { let_go(); }

void JoinableThread::let_go() noexcept {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}

void JoinableThread::join() {
    if (thread_.joinable()) thread_.join();
}

void JoinableThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

struct Semaphore::State {
    sem_t sem;
};

Semaphore::Semaphore() : state_(std::make_unique<State>()) { ::sem_init(&state_->sem, 0, 0); }

Semaphore::~Semaphore() { ::sem_destroy(&state_->sem); }

void Semaphore::post() { ::sem_post(&state_->sem); }

bool Semaphore::wait_for(std::chrono::milliseconds timeout) {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
        ++until.tv_sec;
        until.tv_nsec -= 1'000'000'000;
    }
    for (;;) {
        if (::sem_clockwait(&state_->sem, CLOCK_MONOTONIC, &until) == 0) return true;
        if (errno != EINTR) return false;  // ETIMEDOUT
    }
}

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

namespace {

// One job of parallel_ranges: its ranges are taken from a shared counter by
// the caller and by whichever workers of the pool join it, so every range
// runs exactly once however many join (none too).
struct RangeJob {
    const std::function<void(std::size_t, std::size_t)>* work = nullptr;
    std::size_t count = 0;
    std::size_t ranges = 0;
    std::atomic<std::size_t> next{0};
    // Both under the pool's mutex (WorkerPool), which the analysis cannot
    // tie to a member of another object.
    unsigned helpers_wanted = 0;  // workers that may still join
    unsigned helpers_in = 0;      // workers running its ranges now

    void run() {
        for (;;) {
            const std::size_t r = next.fetch_add(1, std::memory_order_relaxed);
            if (r >= ranges) return;
            const std::size_t begin = count * r / ranges;
            const std::size_t end = count * (r + 1) / ranges;
            if (begin < end) (*work)(begin, end);
        }
    }
};

// The process's workers, started as jobs first want them (at most one per
// core besides the caller) and kept for every later job: a chain open or a
// save hands out hundreds of batches, and starting threads for each cost
// more than some batches' work. A caller never waits for a worker to come
// free: it runs its own ranges, and waits only for workers that joined it
// to finish the ranges they took. So a job started inside another job's
// range still ends, on its caller alone if need be.
class WorkerPool {
public:
    void run(RangeJob& job, unsigned helpers) {
        {
            const MutexGuard lock(mutex_);
            while (started_ < helpers && started_ + 1 < hardware_threads() && start_one()) {
            }
            job.helpers_wanted = helpers;
            open_.push_back(&job);
        }
        if (helpers == 1) work_ready_.notify_one();
        else work_ready_.notify_all();
        job.run();
        MutexGuard lock(mutex_);
        // No worker joins once the caller has run out of ranges.
        std::erase(open_, &job);
        while (job.helpers_in != 0) job_done_.wait(lock);
    }

private:
    bool start_one() VOVE_REQUIRES(mutex_) {
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++started_;
        return true;
    }

    void serve() {
        plan_thread_heap_for_bulk_work();
        MutexGuard lock(mutex_);
        for (;;) {
            while (open_.empty()) work_ready_.wait(lock);
            RangeJob& job = *open_.front();
            ++job.helpers_in;
            if (--job.helpers_wanted == 0) open_.erase(open_.begin());
            lock.unlock();
            job.run();
            lock.lock();
            if (--job.helpers_in == 0) job_done_.notify_all();
        }
    }

    // A leaf: no job runs under it.
    Mutex mutex_;
    CondVar work_ready_;
    CondVar job_done_;
    std::vector<RangeJob*> open_ VOVE_GUARDED_BY(mutex_);  // jobs that take more helpers, oldest first
    unsigned started_ VOVE_GUARDED_BY(mutex_) = 0;
};

WorkerPool& worker_pool() {
    // Never destroyed: its workers wait on it until the process ends.
    static WorkerPool* const pool = new WorkerPool;
    return *pool;
}

}  // namespace

void parallel_ranges(std::size_t count, unsigned max_threads,
                     const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    unsigned threads = max_threads == 0 ? hardware_threads() : max_threads;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (threads <= 1) {
        work(0, count);
        return;
    }
    RangeJob job;
    job.work = &work;
    job.count = count;
    // More ranges than threads so an uneven range does not idle the rest.
    job.ranges = std::min<std::size_t>(count, std::size_t{threads} * 4);
    worker_pool().run(job, threads - 1);
}

void run_side_by_side(const std::function<void()>& first, const std::function<void()>& second) {
    parallel_ranges(2, 2, [&](std::size_t begin, std::size_t end) {
        for (std::size_t job = begin; job < end; ++job) (job == 0 ? first : second)();
    });
}

}  // namespace vove::platform
