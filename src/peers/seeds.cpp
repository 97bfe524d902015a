#include "config/config.h"
#include "peers/seeds.h"

#include <algorithm>

#include "config/chain_params.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "util/text.h"

namespace vove {

std::vector<std::string> builtin_seed_peers(std::string_view network_name) {
    std::size_t count = 0;
    std::uint16_t port = 0;
    if (network_kind_of(network_name) == NetworkKind::mainnet) {
        count = 3;
        port = kMainnetSeedPort;
    } else if (network_kind_of(network_name) == NetworkKind::testnet) {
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

namespace {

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

Status push_bootstrap_candidates(const Config& config, PeerCandidates& out, std::uint64_t now) {
    for (const std::string& seed : configured_seed_peers(config)) out.push(seed);

    auto registry = load_peer_registry(config.node.data_dir).value_or(std::vector<P2PObservedPeer>{});
    std::stable_sort(registry.begin(), registry.end(), [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
        return a.last_seen_unix > b.last_seen_unix;
    });
    for (const P2PObservedPeer& peer : registry) {
        // A time after now was never seen (a file of an earlier version may
        // hold times a peer made up): such a record is not recent. A clock
        // before 1970 (now 0) lets every record pass.
        if (now != 0 && (peer.last_seen_unix > now || now - peer.last_seen_unix > 3600)) continue;
        if (addr_is_dialable(peer.listen_addr)) out.push(peer.listen_addr);
        if (addr_is_dialable(peer.observed_addr)) out.push(peer.observed_addr);
    }

    const PeerAddrSet book = VOVE_TRY(load_peer_book(config));
    for (const std::string& addr : book) out.push(addr);  // a std::set iterates in byte order
    return {};
}

}  // namespace

std::vector<std::string> default_seed_peers(const Config& config) {
    const SelfAddrContext self(config);
    PeerCandidates out(self);
    push_default_seeds(config, out);
    return std::move(out).take();
}

Result<std::vector<std::string>> bootstrap_peer_candidates(const Config& config, std::uint64_t now) {
    const SelfAddrContext self(config);
    PeerCandidates out(self);
    VOVE_CHECK(push_bootstrap_candidates(config, out, now));
    return std::move(out).take();
}

Result<std::vector<std::string>> select_relay_targets(const Config& config, std::size_t count) {
    const SelfAddrContext self(config);
    PeerCandidates out(self);
    push_default_seeds(config, out);
    for (const std::string& seed : configured_seed_peers(config)) out.push(seed);
    VOVE_CHECK(push_bootstrap_candidates(config, out, platform::unix_time_u32()));
    std::vector<std::string> targets = std::move(out).take();
    if (targets.size() > count) targets.resize(count);
    return targets;
}

std::size_t relay_target_count(const Config& config) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(config.p2p.max_outbound_peers, 16, 48));
}

}  // namespace vove
