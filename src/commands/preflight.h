#pragma once
// The release gate for public networks: named checks of the configuration,
// the seed list and the stored chain, reported as one JSON object.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"

namespace vove {

struct PreflightCheck {
    std::string name;
    bool ok = false;
    std::string detail;
    bool operator==(const PreflightCheck&) const = default;
};

struct PreflightChecks {
    std::vector<PreflightCheck> checks;
    bool ok = true;  // starts true, cleared by the first failed check
};

inline constexpr std::string_view kPreflightFailed =
    "preflight failed; fix failed checks before public launch";

// Appends one check; a failed one clears the overall flag for good.
void push_preflight_check(PreflightChecks& report, std::string_view name, bool ok,
                          std::string detail);

// The host of a seed or peer entry, ASCII lower-cased: trimmed, leading
// "tcp://" removed, the text inside "[...]" or else before the first ":".
std::string peer_address_host(std::string_view entry);

// Empty after trimming, or containing a placeholder word in any case.
bool looks_like_placeholder(std::string_view text);

// Resolves "host:port" (after trimming and "tcp://" removal) to at least one
// socket address. A missing port or a failed lookup is false.
bool seed_address_resolves(std::string_view entry);

// Name resolution of one seed entry; tests put a fake in place of the system's.
using SeedResolver = std::function<bool(std::string_view)>;

// Evaluates every check of the configured network over the loaded chain
// (at least its genesis block). `replay_ok` tells whether the full replay of
// the chain succeeded; `features` is the chain's feature fold, or null when
// it could not be had (the checks that need it then fail).
PreflightChecks evaluate_preflight_checks(const Config& config, std::span<const Block> blocks,
                                          bool replay_ok, const FeatureState* features,
                                          const SeedResolver& resolves);

// The report object: bestblockhash, checks, genesis_hash, height, network, ok.
nlohmann::json preflight_report_json(const Config& config, std::span<const Block> blocks,
                                     std::string_view genesis_hash,
                                     const PreflightChecks& checks);

}  // namespace vove
