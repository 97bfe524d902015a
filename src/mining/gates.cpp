#include "mining/gates.h"

#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "lib/features.h"
#include "util/text.h"

namespace vove {
namespace {

// An empty report with the stored local tip stamped in.
Result<SyncReport> local_tip_report(const Config& config) {
    const ChainState chain = VOVE_TRY(load_chain_state_or_fallback(config, feature_hooks()));
    SyncReport report;
    report.height = chain_tip_height(chain);
    report.tip_hash = chain_tip_hash(chain);
    return report;
}

std::unexpected<Error> needs_peers(const Config& config) {
    return fail(cat("mining on network ", config.network.name,
                    " with p2p enabled needs the official seeds and direct peers to confirm the "
                    "local tip, and this build has no peer synchronisation; set p2p.enabled = "
                    "false to mine without peers"));
}

}  // namespace

bool mining_gates_are_local(const Config& config) {
    const std::string& name = config.network.name;
    return !config.p2p.enabled || name == "regtest" || name == "regtest-lan";
}

Result<SyncReport> guard_before_mining(const Config& config) {
    if (mining_gates_are_local(config)) return local_tip_report(config);
    return needs_peers(config);
}

Result<SyncReport> guard_mining_candidate(const Config& config, std::uint32_t parent_height,
                                          const Hash32& parent_hash) {
    if (!mining_gates_are_local(config)) return needs_peers(config);
    const ChainState chain = VOVE_TRY(load_chain_state_or_fallback(config, feature_hooks()));
    const std::uint32_t height = chain_tip_height(chain);
    const Hash32 tip = chain_tip_hash(chain);
    if (height != parent_height || tip != parent_hash)
        return fail(cat("mining candidate stale before submit: local tip is #", height, " ",
                        hash_to_hex(tip), ", candidate parent is #", parent_height, " ",
                        hash_to_hex(parent_hash)));
    SyncReport report;
    report.height = height;
    report.tip_hash = tip;
    return report;
}

Result<SyncReport> check_mining_submit_guard(const Config& config, std::uint32_t, const Hash32&) {
    if (mining_gates_are_local(config)) return local_tip_report(config);
    return needs_peers(config);
}

}  // namespace vove
