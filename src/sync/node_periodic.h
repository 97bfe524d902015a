#pragma once
// The running node's two periodic tasks and their timing: every 6 seconds,
// under the node's chain mutex, the wallet outbox is reconciled with the
// chain and mempool transactions are picked for announcement; every 18
// seconds, with no lock, the official catch-up runs with 120,000 ms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "platform/clock.h"
#include "util/error.h"

namespace vove {

inline constexpr std::chrono::seconds kNodeTickEvery{6};
inline constexpr std::chrono::seconds kNodeCatchUpEvery{18};
inline constexpr std::uint64_t kNodeCatchUpBudgetMs = 120'000;
inline constexpr std::size_t kNodeTickAnnounceMax = 96;
// An outbox the 6-second task cannot reconcile stays so until its disk comes
// back: the node tells it at most this often.
inline constexpr std::chrono::seconds kNodeOutboxNoticeEvery{60};

// When a periodic task is due, on `clock`: at the first look, then once
// `every` has passed since it last ran.
class PeriodicSchedule {
public:
    explicit PeriodicSchedule(std::chrono::nanoseconds every, platform::MonotonicClock clock = platform::monotonic_now)
        : every_(every), clock_(std::move(clock)) {}
    // True when due; the task counts as run now.
    bool take_if_due();

private:
    std::chrono::nanoseconds every_;
    platform::MonotonicClock clock_;
    std::optional<platform::MonotonicInstant> last_;
};

// What the 6-second task hands back.
struct NodeTickOutcome {
    std::vector<Transaction> announce;  // at most 96, by ordering key
    bool chain_changed = false;         // a readmission: the caller saves
    // Why the outbox was not reconciled (one that cannot be read is left
    // as it is): for the caller to tell, held to a rate.
    std::optional<Error> outbox_error;
};

// Reconciles the outbox with `chain` (its error handed back, never the
// task's) and picks the announcement list. No network, no sleep: the caller
// holds its chain lock.
NodeTickOutcome run_node_tick(const Config& config, LoadedChain& chain);

// The mempool transactions that the sale relay policy lets through, the 96
// with the lowest (class, txid) keys, in that order.
std::vector<Transaction> select_tick_announcements(const Config& config, const LoadedChain& chain);

// The official catch-up with the node's budget; its outcome is dropped.
void run_node_catch_up(const Config& config);

}  // namespace vove
