#include "peers/seeds.h"

#include <algorithm>

#include "peers/peer_address.h"
#include "util/text.h"

namespace vove {

std::vector<std::string> builtin_seed_peers(std::string_view network_name) {
    std::size_t count = 0;
    std::uint16_t port = 0;
    if (network_name == "mainnet") {
        count = 3;
        port = kMainnetSeedPort;
    } else if (network_name == "testnet") {
        count = 2;
        port = kTestnetSeedPort;
    }
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(cat(kBuiltinSeedHosts[i], ':', port));
    return out;
}

std::vector<std::string> configured_seed_peers(const Config& config) {
    std::vector<std::string> out;
    out.reserve(config.p2p.bootnodes.size() + 3);
    for (const auto& entry : config.p2p.bootnodes) {
        std::string addr = normalize_peer_addr(entry);
        if (!addr.empty()) out.push_back(std::move(addr));
    }
    for (auto& seed : builtin_seed_peers(config.network.name)) {
        if (std::find(out.begin(), out.end(), seed) == out.end()) out.push_back(std::move(seed));
    }
    return out;
}

}  // namespace vove
