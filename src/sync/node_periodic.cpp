#include "sync/node_periodic.h"

#include <algorithm>

#include "assets/yov_sale.h"
#include "config/config.h"
#include "ledger/mempool.h"
#include "sync/catch_up.h"
#include "wallet/outbox.h"

namespace vove {

bool PeriodicSchedule::take_if_due() {
    const platform::MonotonicInstant now = clock_();
    if (last_ && now - *last_ < every_) return false;
    last_ = now;
    return true;
}

std::vector<Transaction> select_tick_announcements(const Config& config, const LoadedChain& chain) {
    struct Keyed {
        TxOrderKey key;
        const Transaction* tx;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(chain.state.mempool.size());
    for (const Transaction& tx : chain.state.mempool)
        if (check_yov_sale_mempool_policy(tx.outputs, config)) keyed.push_back({tx_order_key(*chain.hooks, config, tx), &tx});
    const std::size_t keep = std::min(keyed.size(), kNodeTickAnnounceMax);
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(keep), keyed.end(),
                      [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Transaction> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(*keyed[i].tx);
    return out;
}

NodeTickOutcome run_node_tick(const Config& config, LoadedChain& chain) {
    NodeTickOutcome outcome;
    if (auto reconciled = reconcile_pending_wallet_txs(config, chain); !reconciled)
        outcome.outbox_error = std::move(reconciled).error();
    else if (reconciled->readmitted > 0)
        outcome.chain_changed = true;
    outcome.announce = select_tick_announcements(config, chain);
    return outcome;
}

void run_node_catch_up(const Config& config) { (void)run_official_catch_up(config, kNodeCatchUpBudgetMs); }

}  // namespace vove
