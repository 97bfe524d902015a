#include "p2p/node/node_tasks.h"

#include "config/config.h"
#include "peers/lan_discovery.h"
#include "platform/threads.h"
#include "sync/node_periodic.h"

namespace vove {

namespace {

// The tip, for a caller that holds the chain mutex through the guard
// lock_unless_poisoned hands back in an std::optional, which the analysis
// cannot follow.
TipSummary held_tip(const NodeState& state) VOVE_NO_THREAD_SAFETY_ANALYSIS { return state.tip; }

}  // namespace

NodeTick run_node_tick_task(const Config& config, LoadedChain& chain) {
    NodeTickOutcome outcome = run_node_tick(config, chain);
    return NodeTick{std::move(outcome.announce), outcome.chain_changed, std::move(outcome.outbox_error)};
}

void run_node_catch_up_task(const Config& config) { run_node_catch_up(config); }

Status start_lan_discovery(const Config& config, const std::shared_ptr<NodeState>& state) {
    // Height and tip only under the chain lock: the advertised address
    // (bootnode lookups, UDP probes) and the identity file are read after it,
    // so no session waits on a beacon.
    LanTipSource tip = [state]() -> std::optional<TipSummary> {
        auto guard = state->chain_mutex.lock_unless_poisoned();
        if (!guard) return std::nullopt;
        return held_tip(*state);
    };
    if (!platform::spawn_detached(
            [config, state, tip = std::move(tip)] { run_lan_discovery_thread(config, state->book, state->registry, tip); }))
        return fail("failed to start the LAN discovery thread");
    return {};
}

}  // namespace vove
