#pragma once
// The observed-peer registry: what peers said about themselves (Version
// handshakes, peer-list messages, LAN beacons), keyed by node id, in
// peer-registry.json. Every change is one load, change and save of the whole
// file, serialized within the process; between processes the last writer
// wins. At most 256 records, none older than seven days.
//
// Peer-supplied texts are bounded: a record with a node id over 128 bytes,
// an address over 300 or another text over 256 is never stored.
//
// Peers are not trusted for time or rank: a time received in a peer list is
// cut to now, and a peer this node met itself (`seen_here`, which the file
// keeps as an extra key and no message carries) is never replaced by a
// received record and outlasts every received one when the registry is full.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "peers/observed_peer.h"
#include "util/error.h"

namespace vove {

inline constexpr std::size_t kMaxRegistryRecords = 256;
inline constexpr std::uint64_t kRegistryMaxAgeSecs = 604800;
// 256 records of bounded texts take well under 1 MB; a larger file is
// refused rather than read.
inline constexpr std::uint64_t kPeerRegistryMaxBytes = 4 << 20;

std::filesystem::path peer_registry_path(const std::filesystem::path& data_dir);

// The records as stored, in file order. Missing, blank or unparsable: empty;
// unreadable (not a regular file, over kPeerRegistryMaxBytes): the error.
Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::filesystem::path& data_dir);

// Sorted by node id (stable), the first of each id kept; replaced whole.
Status save_peer_registry(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& peers);

// Replaces the first record of the same node id unless the new one is older
// (a record seen here replaces a received one whatever their times, and is
// never replaced by one); appends otherwise.
void registry_upsert(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record);

// Cuts times after `now` to `now`, drops records older than seven days, then
// keeps the 256 newest, those seen here first (stable among equals).
void registry_prune(std::vector<P2PObservedPeer>& peers, std::uint64_t now);

// Whether a record's texts are within the bounds above.
bool is_storable_observed_peer(const P2PObservedPeer& record);

// Merges the first 256 received records as received, their times cut to
// `now` (blank node ids and oversized records dropped).
Status merge_peer_list(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& received,
                       std::uint64_t now);

// What a peer's handshake told about it.
struct ObservedPeerReport {
    std::string observed_addr;
    std::string node_id;
    std::string listen_addr;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    std::string role;
    std::string miner_address;
    bool operator==(const ObservedPeerReport&) const = default;
};

// Records a peer met now (addresses normalized); never this node itself.
Status record_observed_peer(const std::filesystem::path& data_dir, const ObservedPeerReport& report,
                            std::uint64_t now);

// The registry clock: Unix seconds, 0 before 1970, at most 4294967295.
std::uint64_t registry_now();

}  // namespace vove
