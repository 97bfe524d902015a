#include "sync/commands.h"

#include <iostream>
#include <set>
#include <vector>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "peers/node_identity.h"
#include "peers/peer_book.h"
#include "sync/catch_up.h"
#include "sync/official_apply.h"
#include "sync/official_tip.h"
#include "sync/relay.h"
#include "sync/sync_pass.h"
#include "sync/sync_report.h"
#include "util/text.h"
#include "wallet/outbox.h"

namespace vove {

void warn_if_node_id_refused(const Config& config) {
    if (!config.p2p.enabled || !trim_ws(config.p2p.node_id).empty()) return;
    if (const auto id = load_or_create_node_id(config.node.data_dir); !id)
        std::cerr << "warning: peers get no Version from this command: " << id.error().display_chain() << '\n';
}

Status cmd_sync(const Config& config) {
    // Peers' addresses are saved into the book as the passes run: a
    // `p2p.peer_file` that names some other file fails the command first.
    if (config.p2p.enabled) VOVE_CHECK(load_peer_book(config));
    warn_if_node_id_refused(config);
    SyncReport report = VOVE_TRY(catch_up_before_command(config, 45000, true));
    auto open_full = [&]() -> Result<ChainState> {
        LoadedChain opened = VOVE_TRY(open_chain_state(config, feature_hooks()));
        return std::move(opened.state);
    };
    ChainState chain = VOVE_TRY(open_full());

    std::optional<OfficialTip> official;
    if (auto tip = fetch_official_tip(config, 3000); tip && *tip) official = std::move(**tip);
    // Behind the target, or on another tip at the official height.
    auto official_repair_due = [&](const ChainState& local, std::uint32_t target) {
        const LocalTip at = local_tip_of(local.blocks);
        return target > at.height || (official && official->height == at.height && !is_all_ws(official->tip_hash) &&
                                      official->tip_hash != at.hash);
    };

    if (official_repair_due(chain, official ? official->height : report.best_peer_height))
        if (auto tail = apply_official_tail(config, 20000)) merge_sync_report(report, std::move(*tail));
    chain = VOVE_TRY(open_full());
    if (report.best_peer_height == 0 || report.best_peer_height > chain_tip_height(chain))
        merge_sync_report(report, VOVE_TRY(run_quick_sync(config, 2, 4000)));
    chain = VOVE_TRY(open_full());
    if (official_repair_due(chain, official ? official->height : report.best_peer_height))
        if (auto snapshot = apply_official_full_snapshot(config, 30000)) merge_sync_report(report, std::move(*snapshot));

    std::cout << sync_report_json(report) << '\n';
    std::cout.flush();
    return {};
}

Status cmd_relay_mempool(const Config& config) {
    StoredChain stored = VOVE_TRY(open_stored_chain(config, feature_hooks()));
    // Wallet transactions that fell out of the mempool go back in first, so
    // they are pushed too; a reconcile failure only means they are not.
    std::set<Hash32> before;
    for (const Transaction& tx : stored.loaded.state.mempool) before.insert(compute_txid(tx));
    const auto report = reconcile_pending_wallet_txs(config, stored.loaded);
    if (!report) std::cerr << "warning: wallet outbox not reconciled: " << report.error().display_chain() << '\n';
    if (report && report->readmitted > 0) {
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
