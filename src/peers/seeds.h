#pragma once
// The public networks' built-in DNS seeds and the configured seed list.
// The seed hosts double as the official seeds of the peer protocol.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace vove {

// The operator's DNS domain; every built-in seed host lies under it.
inline constexpr std::string_view kOfficialSeedDomain = "seeds.zavnet.org";

// Mainnet uses all three hosts in this order; testnet the first two.
inline constexpr std::array<std::string_view, 3> kBuiltinSeedHosts = {
    "seed1.seeds.zavnet.org",
    "seed2.seeds.zavnet.org",
    "seed3.seeds.zavnet.org",
};
inline constexpr std::uint16_t kMainnetSeedPort = 17444;
inline constexpr std::uint16_t kTestnetSeedPort = 18444;

// The network's built-in seeds as "host:port" texts, in table order; empty
// for networks other than "mainnet" and "testnet".
std::vector<std::string> builtin_seed_peers(std::string_view network_name);

// The non-empty normalised `p2p.bootnodes` in configured order (duplicates
// and self addresses kept), then each built-in seed not yet in the list.
// Never fails.
std::vector<std::string> configured_seed_peers(const Config& config);

}  // namespace vove
