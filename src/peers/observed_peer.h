#pragma once
// What a node knows of a peer it has talked to, as it keeps it and as peers
// exchange it in a peer-list message. The message carries the nine keys
// below and nothing else; whether this node met the peer itself, and the
// network it learned of the peer from, are known only to this node and stay
// in its registry file.

#include <array>
#include <cstdint>
#include <string>

#include "util/json_reader.h"

namespace vove {

struct P2PObservedPeer {
    std::string node_id;
    std::string observed_addr;
    std::string listen_addr;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    std::string role;
    std::string miner_address;
    std::uint64_t last_seen_unix = 0;
    // This node met the peer itself (a session, or a LAN beacon it heard)
    // rather than being told of it: such a record outranks what peers say.
    bool seen_here = false;
    // The address group (address_group_text) of what this node saw, never
    // of what it was told: the remote IP of the session that met the peer,
    // or of the session that delivered the peer list naming it. Empty when
    // there was no IP (a LAN beacon, a file of an earlier version): all such
    // records are one group.
    std::string source_group{};
    bool operator==(const P2PObservedPeer&) const = default;
};

// The nine keys of the peer-list element, in their order: the one
// description of the wire form, which the registry file extends.
inline constexpr std::array kObservedPeerWireFields{
    json_field<&P2PObservedPeer::node_id>("node_id"),
    json_field<&P2PObservedPeer::observed_addr>("observed_addr"),
    json_field<&P2PObservedPeer::listen_addr>("listen_addr"),
    json_field<&P2PObservedPeer::height>("height"),
    json_field<&P2PObservedPeer::tip_hash>("tip_hash"),
    json_field<&P2PObservedPeer::user_agent>("user_agent"),
    json_field<&P2PObservedPeer::role>("role"),
    json_field<&P2PObservedPeer::miner_address>("miner_address"),
    json_field<&P2PObservedPeer::last_seen_unix>("last_seen_unix")};

template <>
struct JsonRecord<P2PObservedPeer> {
    static constexpr std::string_view name = "P2PObservedPeer";
    static constexpr auto fields = kObservedPeerWireFields;
};

}  // namespace vove
