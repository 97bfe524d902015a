#include "p2p/node/session_relays.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/threads.h"
#include "sync/relay.h"
#include "util/text.h"

namespace vove {

struct SessionRelays::Queue {
    struct BlockJob {
        std::shared_ptr<const Config> config;
        std::string source;
        TipSummary tip;
        RelayWindow window;
    };
    struct TxJob {
        std::shared_ptr<const Config> config;
        std::string source;
        TipSummary tip;
        Transaction tx;
    };

    explicit Queue(std::size_t max) : max_txs(max) {}

    // A leaf: nothing is taken, printed or sent under it.
    platform::Mutex mutex;
    // The newest tip not yet taken by the tip thread.
    std::optional<BlockJob> block VOVE_GUARDED_BY(mutex);
    bool block_running VOVE_GUARDED_BY(mutex) = false;
    std::deque<TxJob> txs VOVE_GUARDED_BY(mutex);
    bool txs_running VOVE_GUARDED_BY(mutex) = false;
    const std::size_t max_txs;
    // The relay threads of each kind not joined yet. While a kind's
    // `running` is down, every one of them has left its loop; a new thread
    // joins the ones before it of its kind as it starts, so they never pile
    // up. `starting`: threads started whose handle is not put here yet.
    std::vector<platform::JoinableThread> block_threads VOVE_GUARDED_BY(mutex);
    std::vector<platform::JoinableThread> tx_threads VOVE_GUARDED_BY(mutex);
    std::size_t starting VOVE_GUARDED_BY(mutex) = 0;
    // Told when a thread leaves its loop or its handle is put in.
    platform::CondVar changed;
};

namespace {

constexpr std::string_view kDropKind = "p2p relay dropped";

using Queue = SessionRelays::Queue;

// Each thread body takes work until none is left and says so under the same
// lock, so work put in after that look starts a new thread.
void run_block_relays(Queue& queue) {
    for (;;) {
        std::optional<Queue::BlockJob> job;
        {
            const platform::MutexGuard lock(queue.mutex);
            if (!queue.block) {
                queue.block_running = false;
                queue.changed.notify_all();
                return;
            }
            job = std::exchange(queue.block, std::nullopt);
        }
        (void)relay_block(*job->config, job->source, job->tip, job->window);
    }
}

void run_tx_relays(Queue& queue) {
    for (;;) {
        std::optional<Queue::TxJob> job;
        {
            const platform::MutexGuard lock(queue.mutex);
            if (queue.txs.empty()) {
                queue.txs_running = false;
                queue.changed.notify_all();
                return;
            }
            job = std::move(queue.txs.front());
            queue.txs.pop_front();
        }
        (void)relay_tx(*job->config, job->tx, job->source, job->tip);
    }
}

enum class Kind { tips, txs };

// Starts the relay thread of `kind`, whose `running` the caller raised. It
// first joins the threads of its kind before it, each already out of its
// loop. False when the system refused the thread; those stay to be joined.
bool start_relay_thread(const std::shared_ptr<Queue>& queue, Kind kind) {
    auto before = std::make_shared<std::vector<platform::JoinableThread>>();
    {
        const platform::MutexGuard lock(queue->mutex);
        *before = std::exchange(kind == Kind::tips ? queue->block_threads : queue->tx_threads, {});
        ++queue->starting;
    }
    auto thread = platform::JoinableThread::start([queue, before, kind] {
        for (platform::JoinableThread& thread : *before) thread.join();
        before->clear();
        if (kind == Kind::tips) run_block_relays(*queue);
        else run_tx_relays(*queue);
    });
    const platform::MutexGuard lock(queue->mutex);
    auto& threads = kind == Kind::tips ? queue->block_threads : queue->tx_threads;
    if (thread) threads.push_back(std::move(*thread));
    else
        for (platform::JoinableThread& left : *before) threads.push_back(std::move(left));
    --queue->starting;
    queue->changed.notify_all();
    return thread.has_value();
}

// Every relay thread handle the queue holds, both kinds.
std::vector<platform::JoinableThread> take_relay_threads(Queue& queue) VOVE_REQUIRES(queue.mutex) {
    std::vector<platform::JoinableThread> threads = std::exchange(queue.block_threads, {});
    for (platform::JoinableThread& thread : queue.tx_threads) threads.push_back(std::move(thread));
    queue.tx_threads.clear();
    return threads;
}

}  // namespace

SessionRelays::SessionRelays(platform::StderrLines& lines, std::size_t max_txs)
    : queue_(std::make_shared<Queue>(max_txs)), lines_(lines) {}

SessionRelays::~SessionRelays() {
    std::vector<platform::JoinableThread> unjoined;
    {
        const platform::MutexGuard lock(queue_->mutex);
        unjoined = take_relay_threads(*queue_);
    }
    // A relay may be dialling still: it runs on, holding the queue.
    for (platform::JoinableThread& thread : unjoined) thread.detach();
}

void SessionRelays::relay_block(const Config& config, std::string source, const TipSummary& tip,
                                RelayWindow window) {
    Queue::BlockJob job{std::make_shared<const Config>(config), std::move(source), tip, std::move(window)};
    bool start = false;
    {
        const platform::MutexGuard lock(queue_->mutex);
        queue_->block = std::move(job);
        start = !std::exchange(queue_->block_running, true);
    }
    if (!start || start_relay_thread(queue_, Kind::tips)) return;
    {
        const platform::MutexGuard lock(queue_->mutex);
        queue_->block.reset();
        queue_->block_running = false;
        queue_->changed.notify_all();
    }
    lines_.print(kDropKind, "p2p relay dropped: a new tip, no thread to run it");
}

void SessionRelays::relay_txs(const Config& config, std::string source, const TipSummary& tip,
                              std::vector<Transaction> txs) {
    if (txs.empty()) return;
    const auto shared_config = std::make_shared<const Config>(config);
    std::size_t dropped = 0;
    bool start = false;
    {
        const platform::MutexGuard lock(queue_->mutex);
        for (Transaction& tx : txs) {
            if (queue_->txs.size() >= queue_->max_txs) {
                ++dropped;
                continue;
            }
            queue_->txs.push_back(Queue::TxJob{shared_config, source, tip, std::move(tx)});
        }
        start = !queue_->txs.empty() && !std::exchange(queue_->txs_running, true);
    }
    if (dropped > 0)
        lines_.print(kDropKind, cat("p2p relay dropped: ", dropped, " transaction(s) from sessions, ",
                                    queue_->max_txs, " already waiting"));
    if (!start || start_relay_thread(queue_, Kind::txs)) return;
    std::size_t lost = 0;
    {
        const platform::MutexGuard lock(queue_->mutex);
        lost = queue_->txs.size();
        queue_->txs.clear();
        queue_->txs_running = false;
        queue_->changed.notify_all();
    }
    lines_.print(kDropKind, cat("p2p relay dropped: ", lost, " transaction(s) from sessions, no thread to run them"));
}

bool SessionRelays::wait_idle(std::chrono::milliseconds timeout) {
    const auto wait = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    const std::uint64_t deadline = platform::monotonic_ms() + wait;
    std::vector<platform::JoinableThread> ended;
    {
        platform::MutexGuard lock(queue_->mutex);
        while (queue_->block_running || queue_->txs_running || queue_->starting != 0) {
            const std::uint64_t now = platform::monotonic_ms();
            if (now >= deadline) return false;
            (void)queue_->changed.wait_for(lock, std::chrono::milliseconds(deadline - now));
        }
        ended = take_relay_threads(*queue_);
    }
    // Each has left its loop: only its end is waited for, outside the lock.
    for (platform::JoinableThread& thread : ended) thread.join();
    return true;
}

}  // namespace vove
