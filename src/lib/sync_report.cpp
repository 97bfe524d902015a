#include "lib/sync_report.h"

#include <algorithm>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "util/text.h"

namespace vove {
namespace {

void add_counters(SyncReport& report, const SyncReport& other) {
    add_count(report.peers_contacted, other.peers_contacted);
    add_count(report.peer_errors, other.peer_errors);
    report.best_peer_height = std::max(report.best_peer_height, other.best_peer_height);
    add_count(report.chains_adopted, other.chains_adopted);
    add_count(report.blocks_connected, other.blocks_connected);
    add_count(report.txs_accepted, other.txs_accepted);
}

}  // namespace

void merge_sync_report(SyncReport& report, SyncReport other) {
    add_counters(report, other);
    if (other.height > report.height) {
        report.height = other.height;
        report.tip_hash = std::move(other.tip_hash);
    } else if (other.height == report.height && !trim_ws(other.tip_hash).empty()) {
        report.tip_hash = std::move(other.tip_hash);
    }
}

void absorb_step_report(SyncReport& report, SyncReport step) {
    add_counters(report, step);
    report.height = step.height;
    report.tip_hash = std::move(step.tip_hash);
}

Result<SyncReport> finish_sync_report(const Config& config, SyncReport report) {
    // Only the tip is read: no copy of the blocks, and no fold of a file the
    // process has not kept.
    const UnfoldedChain chain = VOVE_TRY(load_unfolded_chain(config, feature_hooks()));
    report.height = chain_tip_height(*chain);
    report.tip_hash = hash_to_hex(chain_tip_hash(*chain));
    return report;
}

}  // namespace vove
