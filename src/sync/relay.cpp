#include "sync/relay.h"

#include "sync/block_relay.h"

namespace vove {

// This build has no peer sessions yet. Offline (p2p off) every call is the
// exact behaviour; with p2p on the catch-up says plainly that it did nothing,
// and relays reach no peer.
Result<SyncReport> catch_up_before_command(const Config& config, std::uint64_t, bool) {
    if (!config.p2p.enabled) return SyncReport{};
    return fail("peer synchronisation is not available in this build; the local chain was not updated");
}

Result<std::uint64_t> relay_tx_to_peers(const Config&, const Transaction&) { return 0; }

Result<std::uint64_t> rebroadcast_tx_by_id(const Config&, const Hash32&) { return 0; }

namespace {

class PeerNodeServices final : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config& config, std::uint64_t budget_ms,
                                bool full_snapshot) const override {
        return catch_up_before_command(config, budget_ms, full_snapshot);
    }
    Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx) const override {
        return relay_tx_to_peers(config, tx);
    }
    Result<std::uint64_t> rebroadcast_tx(const Config& config, const Hash32& txid) const override {
        return rebroadcast_tx_by_id(config, txid);
    }
    Result<std::uint64_t> relay_block(const Config& config, const Block& block) const override {
        return relay_mined_block(config, block);
    }
};

}  // namespace

const NodeServices& peer_node_services() {
    static const PeerNodeServices services;
    return services;
}

}  // namespace vove
