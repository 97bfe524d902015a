#include "peers/seeds.h"

#include <algorithm>

#include "config/chain_params.h"
#include "config/config.h"
#include "peers/peer_address.h"
#include "util/text.h"

namespace vove {

std::vector<std::string> builtin_seed_peers(const ChainParams& params) {
    std::size_t count = 0;
    std::uint16_t port = 0;
    if (params.is_mainnet()) {
        count = 3;
        port = kMainnetSeedPort;
    } else if (params.is_testnet()) {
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
    for (auto& seed : builtin_seed_peers(config)) {
        if (std::find(out.begin(), out.end(), seed) == out.end()) out.push_back(std::move(seed));
    }
    return out;
}

void PeerCandidates::push(std::string_view addr) {
    std::string canonical = normalize_peer_addr(addr);
    if (canonical.empty() || seen_.contains(canonical) || self_.is_self(canonical)) return;
    seen_.insert(canonical);
    list_.push_back(std::move(canonical));
}

void push_unique_peer_addr(const Config& config, std::vector<std::string>& list, std::string_view addr) {
    std::string canonical = normalize_peer_addr(addr);
    if (canonical.empty() || is_self_addr(config, canonical)) return;
    if (std::find(list.begin(), list.end(), canonical) == list.end()) list.push_back(std::move(canonical));
}

void push_default_seeds(const Config& config, PeerCandidates& out) {
    const NetworkKind kind = config.network_kind();
    const std::uint16_t port = kind == NetworkKind::testnet ? kTestnetSeedPort : kMainnetSeedPort;
    // The official order: the second host leads, the first comes last.
    if (kind == NetworkKind::mainnet) {
        for (std::size_t host : {1, 2, 0}) out.push(cat(kBuiltinSeedHosts[host], ':', port));
    } else if (kind == NetworkKind::testnet) {
        for (std::size_t host : {1, 0}) out.push(cat(kBuiltinSeedHosts[host], ':', port));
    }
    for (const std::string& seed : configured_seed_peers(config)) out.push(seed);
}

std::vector<std::string> default_seed_peers(const Config& config) {
    const SelfAddrContext self(config);
    PeerCandidates out(self);
    push_default_seeds(config, out);
    return std::move(out).take();
}

}  // namespace vove
