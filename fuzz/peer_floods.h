#pragma once
// What the network harnesses (session_fuzz.cpp, dial_reply_fuzz.cpp) tell a
// node of its peers past the book's and the registry's caps, and the bounds
// they hold the book and the registry to afterwards, with figures written
// here rather than taken from the node's constants, so that a changed
// constant shows.
//
// The book's bound of 64 addresses told by one network is judged from the
// lines each sender group sent (RegistryWatch::book, peer_bounds.h).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "util/text.h"
#include "driver.h"
#include "peer_bounds.h"

namespace vove::fuzz {

// The peer records of the registry flood, and the addresses of one peer's
// address flood (one Addr message's worth), kFixtureAddrsPerIp to an IP.
inline constexpr std::size_t kFloodPeerRecords = 300;
inline constexpr std::size_t kFloodAddrs = 128;
inline constexpr std::size_t kFixtureAddrsPerIp = 40;
inline constexpr std::size_t kFloodSenders = 11;

// Past the longest greeting a peer sends (its texts are bounded).
inline constexpr std::size_t kLongestGreeting = 8192;

// Sender `sender`'s kFloodPeerRecords peers told of at once, ids (no other
// sender's) and addresses all distinct, the addresses in six /16s.
inline msg::PeerList peer_flood(std::size_t sender, const TipSummary& tip) {
    msg::PeerList flood;
    for (std::size_t i = 0; i < kFloodPeerRecords; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032zx", 0xf1000000u + (sender << 12) + i);
        const std::string addr = cat("10.", 40 + i % 6, ".", i / 250, ".", i % 250 + 1, ":18444");
        flood.peers.push_back({id, addr, addr, tip.height, tip.tip_hash, "vove/fuzz", "node", "", registry_now() - 60});
    }
    return flood;
}

// Sender `sender`'s addresses: kFixtureAddrsPerIp ports on each of its IPs,
// its /16 shared with every fourth sender.
inline msg::Addr addr_flood(std::size_t sender) {
    msg::Addr flood;
    for (std::size_t i = 0; i < kFloodAddrs; ++i)
        flood.addrs.push_back(cat("10.", 20 + sender % 4, ".", sender, ".", i / kFixtureAddrsPerIp + 1, ":",
                                  18000 + i % kFixtureAddrsPerIp));
    return flood;
}

// What the registry held while an input ran: each node id looked at, with
// the group it was filed under when last seen, and whether some id came to
// the node from two groups (whose record one group's claim may then move);
// and which group told each address the book may have taken.
struct RegistryWatch {
    std::map<std::string, std::string> seen;
    std::map<std::string, int> told_by;
    bool told_by_two_groups = false;
    TellerWatch book;

    void look(const std::vector<P2PObservedPeer>& records) {
        for (const P2PObservedPeer& record : records) seen[record.node_id] = record.source_group;
    }
    // `sender`: the /16 of the peer that sent the id (a number of the
    // harness's own).
    void told(const std::string& id, int sender) {
        const auto [it, fresh] = told_by.emplace(id, sender);
        if (!fresh && it->second != sender) told_by_two_groups = true;
    }
    // The ids of every greeting and peer list in `line` (one peer message),
    // and the addresses of every greeting and address list. Long lines that
    // name no list and spell nothing with escapes (pages of blocks, whose
    // headers have versions too) are not decoded: no greeting is that long.
    void told_in(std::string_view line, int sender) {
        const auto has = [&](std::string_view word) { return line.find(word) != std::string_view::npos; };
        const bool list = has("peer_list") || has("addr") || has("\\u");
        if (!list && (line.size() > kLongestGreeting || !has("version"))) return;
        if (line.ends_with('\n')) line.remove_suffix(1);
        auto message = decode_wire_message(line);
        if (!message) return;
        if (const auto* version = std::get_if<msg::Version>(&*message)) {
            told(version->node_id, sender);
            book.told(version->listen_addr, sender);
        }
        if (const auto* list = std::get_if<msg::PeerList>(&*message))
            for (const P2PObservedPeer& record : list->peers) told(record.node_id, sender);
        if (const auto* addrs = std::get_if<msg::Addr>(&*message))
            for (const std::string& addr : addrs->addrs) book.told(addr, sender);
    }
};

// The registry within its cap, and a group (of the session that met or told
// of a peer) holding less than its share of the cap lost no record while
// the input ran: only the group holding the most records gives them up.
// Where an id came from two groups, the record may have moved between
// them, so the shares are not judged.
inline void check_registry(const std::vector<P2PObservedPeer>& records, const RegistryWatch& watch) {
    check(records.size() <= kRegistryCap, "the peer registry holds more than 256 records");
    std::map<std::string, std::size_t> held;
    std::set<std::string> ids;
    for (const P2PObservedPeer& record : records) {
        ++held[record.source_group];
        ids.insert(record.node_id);
    }
    if (watch.told_by_two_groups || held.empty()) return;
    const std::size_t share = kRegistryCap / held.size();
    for (const auto& [id, group] : watch.seen) {
        if (ids.contains(id)) continue;
        const auto it = held.find(group);
        check(it != held.end() && it->second >= share,
              "a group holding less than its share of the registry lost a record to another group");
    }
}

}  // namespace vove::fuzz
