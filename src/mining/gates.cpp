#include "mining/gates.h"

#include "ledger/chain_open.h"
#include "ledger/stored_chain.h"
#include "ledger/encoding.h"
#include "lib/features.h"
#include "util/text.h"

namespace vove {
namespace {

struct LocalTip {
    std::uint32_t height = 0;
    Hash32 hash{};
};

Result<LocalTip> local_tip(const Config& config, StoredChain* held) {
    if (held != nullptr) {
        VOVE_CHECK(refresh_stored_chain(config, *held));
        return LocalTip{chain_tip_height(held->loaded.state), chain_tip_hash(held->loaded.state)};
    }
    const ChainState chain = VOVE_TRY(load_chain_state_or_fallback(config, feature_hooks()));
    return LocalTip{chain_tip_height(chain), chain_tip_hash(chain)};
}

// An empty report with the stored local tip stamped in.
Result<SyncReport> local_tip_report(const Config& config, StoredChain* held) {
    const LocalTip tip = VOVE_TRY(local_tip(config, held));
    SyncReport report;
    report.height = tip.height;
    report.tip_hash = hash_to_hex(tip.hash);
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

Result<SyncReport> guard_before_mining(const Config& config, StoredChain* held) {
    if (mining_gates_are_local(config)) return local_tip_report(config, held);
    return needs_peers(config);
}

Result<SyncReport> guard_mining_candidate(const Config& config, std::uint32_t parent_height,
                                          const Hash32& parent_hash, StoredChain* held) {
    if (!mining_gates_are_local(config)) return needs_peers(config);
    const LocalTip local = VOVE_TRY(local_tip(config, held));
    const std::uint32_t height = local.height;
    const Hash32& tip = local.hash;
    if (height != parent_height || tip != parent_hash)
        return fail(cat("mining candidate stale before submit: local tip is #", height, " ",
                        hash_to_hex(tip), ", candidate parent is #", parent_height, " ",
                        hash_to_hex(parent_hash)));
    SyncReport report;
    report.height = height;
    report.tip_hash = hash_to_hex(tip);
    return report;
}

Result<SyncReport> check_mining_submit_guard(const Config& config, std::uint32_t, const Hash32&,
                                             StoredChain* held) {
    if (mining_gates_are_local(config)) return local_tip_report(config, held);
    return needs_peers(config);
}

}  // namespace vove
