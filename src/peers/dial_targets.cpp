#include "peers/dial_targets.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "config/config.h"
#include "peers/peer_address.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "peers/seeds.h"
#include "platform/clock.h"

namespace vove {
namespace {

// The records in the order given, but the first of each address group
// before all others: one network's many records come after every other
// network's first.
std::vector<const P2PObservedPeer*> one_per_group_first(const std::vector<P2PObservedPeer>& records) {
    std::vector<const P2PObservedPeer*> first, rest;
    std::set<std::string_view> groups;
    for (const P2PObservedPeer& record : records)
        (groups.insert(record.source_group).second ? first : rest).push_back(&record);
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

Status push_bootstrap_candidates(const Config& config, PeerCandidates& out, std::uint64_t now) {
    for (const std::string& seed : configured_seed_peers(config)) out.push(seed);

    auto registry = load_peer_registry(config.node.data_dir).value_or(std::vector<P2PObservedPeer>{});
    std::stable_sort(registry.begin(), registry.end(), [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
        return a.last_seen_unix > b.last_seen_unix;
    });
    // A time after now was never seen (a file of an earlier version may
    // hold times a peer made up): such a record is not recent. A clock
    // before 1970 (now 0) lets every record pass.
    std::erase_if(registry, [now](const P2PObservedPeer& peer) {
        return now != 0 && (peer.last_seen_unix > now || now - peer.last_seen_unix > 3600);
    });
    for (const P2PObservedPeer* peer : one_per_group_first(registry)) {
        if (addr_is_dialable(peer->listen_addr)) out.push(peer->listen_addr);
        if (addr_is_dialable(peer->observed_addr)) out.push(peer->observed_addr);
    }

    const PeerAddrSet book = VOVE_TRY(load_peer_book(config));
    for (const std::string& addr : book) out.push(addr);  // a std::set iterates in byte order
    return {};
}

}  // namespace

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
