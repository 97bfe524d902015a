#pragma once
// The local chain as the mining gates read it, and what they share: the
// chain is loaded fast (falling back to a full open), or, given the
// command's own chain, refreshed from chain.json only when another process
// changed it. A failed load keeps nothing: callers decide whether that ends
// the gate.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/records.h"
#include "lib/sync_report.h"
#include "util/error.h"

namespace vove {

class GateChain {
public:
    GateChain(const Config& config, StoredChain* held) : config_(config), held_(held) {}

    // Loads (or refreshes) the chain; the loader's error when both fail.
    Status load();
    bool loaded() const { return loaded_; }

    // Valid only while loaded.
    std::span<const Block> blocks() const;
    std::uint32_t tip_height() const;
    Hash32 tip_hash() const;
    std::string tip_text() const;
    bool tip_is(std::uint32_t height, const Hash32& hash) const;

    // Loads the chain and stamps its tip into the report.
    Result<SyncReport> finish(SyncReport report);
    // Stamps the tip as loaded, without loading again.
    SyncReport stamp(SyncReport report) const;

private:
    const ChainState& state() const;

    const Config& config_;
    StoredChain* held_;
    std::optional<ChainState> own_;
    bool loaded_ = false;
};

// How many peers a gate step asks: the configured outbound count, kept
// within the step's own bounds.
inline std::uint64_t gate_peer_count(const Config& config, std::uint64_t low, std::uint64_t high) {
    return std::clamp<std::uint64_t>(config.p2p.max_outbound_peers, low, high);
}

// Raises a report field to at least `value`.
template <class T, class U>
void raise_to(T& field, U value) {
    if (field < value) field = static_cast<T>(value);
}

}  // namespace vove
