#include "sync/relay.h"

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

// This build has no peer sessions yet. Offline (p2p off) every call is the
// exact behaviour; with p2p on the catch-up says plainly that it did nothing,
// and relays reach no peer.
Result<SyncReport> catch_up_before_command(const Config& config, std::uint64_t, bool) {
    if (!config.p2p.enabled) return SyncReport{};
    return fail("peer synchronisation is not available in this build; the local chain was not updated");
}

Result<std::uint64_t> relay_tx_to_peers(const Config&, const Transaction&) { return 0; }

Result<std::uint64_t> rebroadcast_tx_by_id(const Config&, const Hash32&) { return 0; }

}  // namespace vove
