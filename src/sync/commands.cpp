#include "sync/commands.h"

#include <iostream>
#include <set>
#include <vector>

#include "config/unavailable.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "sync/relay.h"
#include "wallet/outbox.h"

namespace vove {

Status cmd_sync(const Config&) {
    return command_not_available("sync");
}

Status cmd_relay_mempool(const Config& config) {
    StoredChain stored = VOVE_TRY(open_stored_chain(config, feature_hooks()));
    // Wallet transactions that fell out of the mempool go back in first, so
    // they are pushed too; a reconcile failure only means they are not.
    std::set<Hash32> before;
    for (const Transaction& tx : stored.loaded.state.mempool) before.insert(compute_txid(tx));
    if (const auto report = reconcile_pending_wallet_txs(config, stored.loaded); report && report->readmitted > 0) {
        std::vector<Transaction> readmitted;
        for (const Transaction& tx : stored.loaded.state.mempool)
            if (!before.contains(compute_txid(tx))) readmitted.push_back(tx);
        // Saved through the one read-modify-write path: onto chain.json as it
        // is now (where they are already in, the mempool refuses the copy).
        VOVE_CHECK(update_chain(config, stored, [&](LoadedChain& current) -> Status {
            for (const Transaction& tx : readmitted) (void)accept_to_mempool(current, tx, config);
            return {};
        }));
    }

    std::uint64_t mempooltx = 0;
    std::uint64_t total = 0;
    for (const Transaction& tx : stored.loaded.state.mempool) {
        ++mempooltx;
        if (!config.p2p.enabled) continue;
        const auto reached = relay_mempool_tx(config, tx);
        if (!reached) {
            std::cerr << "relay warning for " << hash_to_hex(compute_txid(tx)) << ": "
                      << reached.error().display_chain() << '\n';
            continue;
        }
        total = *reached > UINT64_MAX - total ? UINT64_MAX : total + *reached;
    }
    std::cout << "mempooltx: " << mempooltx << '\n' << "relayed_to_peers_total: " << total << '\n';
    std::cout.flush();
    if (mempooltx != 0 && total == 0)
        std::cerr << "WARNING: no peers accepted outbound relay; check peers/connectivity or keep this node mining.\n";
    return {};
}

}  // namespace vove
