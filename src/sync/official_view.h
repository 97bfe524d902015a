#pragma once
// The best single view of the official tip (tip file, seeds, and off
// mainnet a few direct peers), and whether the validated-tip note may still
// be trusted, re-checked live. Neither writes files nor changes the chain.

#include <cstdint>
#include <span>
#include <string>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/node_services.h"

namespace vove {

struct OfficialView {
    std::uint32_t height = 0;  // 0: no source gave a usable tip
    std::string tip_hash;
    bool operator==(const OfficialView&) const = default;
};

// Adds what answered to the report's peers_contacted and raises its
// best_peer_height. The tip file, the seeds and the peers share the one
// budget (the tip file is asked only while its floor remains). Never fails.
OfficialView probe_official_view(const Config& config, SyncReport& report, std::uint64_t budget_ms);

// The validated-tip note holds this exact tip within 45 s (its lock released
// before any traffic), and a live look agrees: on mainnet the direct-peer
// verdict; elsewhere the highest reported tip lies on our chain, or, when it
// is above us, the liveness greenlight covers it.
bool is_validated_tip_fresh(const Config& config, std::span<const Block> blocks, std::uint64_t timeout_ms);

}  // namespace vove
