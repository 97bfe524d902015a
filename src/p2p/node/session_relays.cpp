#include "p2p/node/session_relays.h"

#include <deque>
#include <optional>
#include <utility>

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
};

namespace {

constexpr std::string_view kDropKind = "p2p relay dropped";

using Queue = SessionRelays::Queue;

// Each thread body takes work until none is left and says so under the same
// lock, so work put in after that look starts a new thread.
void run_block_relays(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::optional<Queue::BlockJob> job;
        {
            const platform::MutexGuard lock(queue->mutex);
            if (!queue->block) {
                queue->block_running = false;
                return;
            }
            job = std::exchange(queue->block, std::nullopt);
        }
        (void)relay_block(*job->config, job->source, job->tip, job->window);
    }
}

void run_tx_relays(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::optional<Queue::TxJob> job;
        {
            const platform::MutexGuard lock(queue->mutex);
            if (queue->txs.empty()) {
                queue->txs_running = false;
                return;
            }
            job = std::move(queue->txs.front());
            queue->txs.pop_front();
        }
        (void)relay_tx(*job->config, job->tx, job->source, job->tip);
    }
}

}  // namespace

SessionRelays::SessionRelays(platform::StderrLines& lines, std::size_t max_txs)
    : queue_(std::make_shared<Queue>(max_txs)), lines_(lines) {}

void SessionRelays::relay_block(const Config& config, std::string source, const TipSummary& tip,
                                RelayWindow window) {
    Queue::BlockJob job{std::make_shared<const Config>(config), std::move(source), tip, std::move(window)};
    bool start = false;
    {
        const platform::MutexGuard lock(queue_->mutex);
        queue_->block = std::move(job);
        start = !std::exchange(queue_->block_running, true);
    }
    if (!start || platform::spawn_detached([queue = queue_] { run_block_relays(queue); })) return;
    {
        const platform::MutexGuard lock(queue_->mutex);
        queue_->block.reset();
        queue_->block_running = false;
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
    if (!start || platform::spawn_detached([queue = queue_] { run_tx_relays(queue); })) return;
    std::size_t lost = 0;
    {
        const platform::MutexGuard lock(queue_->mutex);
        lost = queue_->txs.size();
        queue_->txs.clear();
        queue_->txs_running = false;
    }
    lines_.print(kDropKind, cat("p2p relay dropped: ", lost, " transaction(s) from sessions, no thread to run them"));
}

}  // namespace vove
