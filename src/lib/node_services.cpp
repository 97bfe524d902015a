#include "lib/node_services.h"

#include <algorithm>
#include <iostream>
#include <limits>

namespace vove {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

}  // namespace

void SyncReport::merge(const SyncReport& later) {
    peers_contacted = saturating_add(peers_contacted, later.peers_contacted);
    peer_errors = saturating_add(peer_errors, later.peer_errors);
    best_peer_height = std::max(best_peer_height, later.best_peer_height);
    chains_adopted = saturating_add(chains_adopted, later.chains_adopted);
    blocks_connected = saturating_add(blocks_connected, later.blocks_connected);
    transactions_accepted = saturating_add(transactions_accepted, later.transactions_accepted);
    height = later.height;
    tip_hash = later.tip_hash;
}

namespace {

// Only while p2p is on, never the full snapshot.
Result<SyncReport> run_command_catch_up(const Config& config, const NodeServices& node,
                                        std::uint64_t budget_ms) {
    if (!config.p2p.enabled) return SyncReport{};
    return node.catch_up(config, budget_ms, false);
}

}  // namespace

void catch_up_with_warning(const Config& config, const NodeServices& node, std::uint64_t budget_ms,
                           std::string_view step) {
    const auto report = run_command_catch_up(config, node, budget_ms);
    if (!report) std::cerr << "p2p " << step << " sync warning: " << report.error().display_chain() << '\n';
}

void catch_up_in_silence(const Config& config, const NodeServices& node, std::uint64_t budget_ms) {
    (void)run_command_catch_up(config, node, budget_ms);
}

}  // namespace vove
