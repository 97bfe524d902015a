#include "sync/peer_node_services.h"

#include "sync/block_relay.h"
#include "sync/catch_up.h"
#include "sync/network_gate_steps.h"
#include "sync/relay.h"

namespace vove {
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
    const GateSteps* gate_steps() const override { return &network_gate_steps(); }
};

}  // namespace

const NodeServices& peer_node_services() {
    static const PeerNodeServices services;
    return services;
}

}  // namespace vove
