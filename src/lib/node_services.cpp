#include "lib/node_services.h"

#include <algorithm>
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

}  // namespace vove
