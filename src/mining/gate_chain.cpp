#include "mining/gate_chain.h"

#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"

namespace vove {

Status GateChain::load() {
    loaded_ = false;
    if (held_ != nullptr) {
        VOVE_CHECK(refresh_stored_chain(config_, *held_));
        // The network steps read the process's kept chain (to greet a peer,
        // say): hand them the command's instead of a second load of the file.
        // Without the network nothing reads it, and the copy would cost the
        // memory of a second chain.
        if (config_.p2p.enabled) VOVE_CHECK(keep_held_chain(config_, feature_hooks(), *held_));
    } else {
        own_.reset();
        own_ = VOVE_TRY(load_chain_state_or_fallback(config_, feature_hooks()));
    }
    loaded_ = true;
    return {};
}

const ChainState& GateChain::state() const { return held_ != nullptr ? held_->loaded.state : *own_; }

std::span<const Block> GateChain::blocks() const { return state().blocks; }

std::uint32_t GateChain::tip_height() const { return chain_tip_height(state()); }

Hash32 GateChain::tip_hash() const { return chain_tip_hash(state()); }

std::string GateChain::tip_text() const { return hash_to_hex(tip_hash()); }

bool GateChain::tip_is(std::uint32_t height, const Hash32& hash) const {
    return tip_height() == height && tip_hash() == hash;
}

Result<SyncReport> GateChain::finish(SyncReport report) {
    VOVE_CHECK(load());
    return stamp(std::move(report));
}

SyncReport GateChain::stamp(SyncReport report) const {
    report.height = tip_height();
    report.tip_hash = tip_text();
    return report;
}

}  // namespace vove
