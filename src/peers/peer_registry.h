#pragma once
// The observed-peer registry: what peers said about themselves (Version
// handshakes, peer-list messages, LAN beacons), keyed by node id, in
// peer-registry.json. A command changes it by one load, change and save of
// the whole file under the peer files' lock (peer_files_lock.h). A running
// node keeps it in memory (SharedPeerRegistry), answers from there, and
// writes the file at most once a second when it changed, merging what
// another process wrote meanwhile. At most 256 records, none older than
// seven days.
//
// Peer-supplied texts are bounded: a record with a node id over 128 bytes,
// an address over 300 or another text over 256 is never stored.
//
// Peers are not trusted for time, rank, number or name: a time received in
// a peer list is cut to now; a peer this node met itself (`seen_here`) is
// never replaced by a received record; and every record carries the address
// group of what this node saw (`source_group`: the remote IP of the session
// that met the peer, or of the one that delivered the peer list). A full
// registry drops records of the group holding the most, and dial and relay
// targets take one record per group before the rest, so one network with
// many identities can neither flush the registry nor choose whom the node
// dials. Node ids are not authenticated, and peer lists hand them out: a
// record for a known id from another host or group (a claim) does not move
// a record seen in the last day. Both marks are extra keys of the file; no
// message carries them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "peers/observed_peer.h"
#include "platform/files.h"
#include "platform/mutex.h"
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
// Unparsable outside the data directory (a link to another program's file;
// there a key besides "peers" makes it no registry either): the error
// "<file> is not a peer registry; not replacing it" (peer_file.h).
// A file of more than 256 records is pruned as it is read (registry_prune
// at the registry clock): no reader takes in more than a registry holds.
Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::filesystem::path& data_dir);

// Sorted by node id (stable), the first of each id kept; replaced whole.
// A file outside the data directory is replaced only when it loads.
Status save_peer_registry(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& peers);

// A claim on a record last seen less than this long ago is passed over.
inline constexpr std::uint64_t kRegistryClaimHoldSecs = 86400;

// Whether `record` claims `stored` (same node id): its observed host
// (peer_addr_host of `observed_addr`) differs, or both carry a group and
// the groups differ. A record seen here at the host a received record
// names is no claim on it: the node saw the peer where it was said to be.
bool is_registry_claim(const P2PObservedPeer& stored, const P2PObservedPeer& record);

// Replaces the first record of the same node id unless the new one is older
// (a record seen here replaces a received one whatever their times, and is
// never replaced by one) or is a claim on a record last seen less than
// kRegistryClaimHoldSecs before `now`, which stays as it was, last-seen time
// and all; appends otherwise. Every path that records a peer comes here.
void registry_upsert(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record, std::uint64_t now);

// Cuts times after `now` to `now` and drops records older than seven days.
// Then, while more than 256 remain, drops a record of the group holding the
// most records (received and seen here counted together): a received one
// of that group while it has any, else one seen here, the oldest first. Of
// two groups as large, the one whose next record to go is older loses it;
// of equal times, the later record in the list goes.
void registry_prune(std::vector<P2PObservedPeer>& peers, std::uint64_t now);

// Whether a record's texts are within the bounds above.
bool is_storable_observed_peer(const P2PObservedPeer& record);

// Takes the first 256 records of a peer list delivered by a session whose
// remote IP is in `source_group`, as received, their times cut to `now`
// (blank node ids and oversized records dropped), then prunes.
void registry_take_peer_list(std::vector<P2PObservedPeer>& peers, std::span<const P2PObservedPeer> received,
                             std::string_view source_group, std::uint64_t now);

// registry_take_peer_list on the file.
Status merge_peer_list(const std::filesystem::path& data_dir, std::span<const P2PObservedPeer> received,
                       std::string_view source_group, std::uint64_t now);

// What a peer's handshake told about it, and the group of the remote IP of
// the session that met it (empty when unknown).
struct ObservedPeerReport {
    std::string observed_addr;
    std::string node_id;
    std::string listen_addr;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    std::string role;
    std::string miner_address;
    std::string source_group{};
    bool operator==(const ObservedPeerReport&) const = default;
};

// The record of a peer met now (addresses normalized); none for a blank
// node id, for `own_id` and for a record over the bounds.
std::optional<P2PObservedPeer> observed_peer_record(const ObservedPeerReport& report, std::string_view own_id,
                                                    std::uint64_t now);

// Records a peer met now in the file; never this node itself.
Status record_observed_peer(const std::filesystem::path& data_dir, const ObservedPeerReport& report,
                            std::uint64_t now);

// The registry clock: Unix seconds, 0 before 1970, at most 4294967295.
std::uint64_t registry_now();

// A running node's registry: changed and read in memory by its threads,
// written by flush(). Its mutex is a leaf: no other lock is taken under it
// (p2p/node/node_state.h writes the node's whole order).
class SharedPeerRegistry {
public:
    // Starts from what the file held.
    void adopt(std::vector<P2PObservedPeer> records);
    void record(const ObservedPeerReport& report, std::string_view own_id, std::uint64_t now);
    void take_peer_list(std::span<const P2PObservedPeer> received, std::string_view source_group, std::uint64_t now);
    // The records in file order.
    std::vector<P2PObservedPeer> records() const;
    // When the registry changed since the last flush, or the file moved
    // since it was last read or written: merges the file's records and the
    // registry's under the peer files' lock, writes the file when it lacks
    // something, and takes in what the file added. Nothing another process
    // wrote is lost, nor is what changes meanwhile (it waits for the next
    // flush); a failure leaves the registry waiting for the next.
    Status flush(const std::filesystem::path& data_dir, std::uint64_t now);

private:
    mutable platform::Mutex mutex_;
    std::vector<P2PObservedPeer> peers_ VOVE_GUARDED_BY(mutex_);
    std::uint64_t changes_ VOVE_GUARDED_BY(mutex_) = 0;
    std::uint64_t flushed_changes_ VOVE_GUARDED_BY(mutex_) = 0;
    // The file as last read or written; none before the first flush.
    std::optional<std::optional<platform::FileIdentity>> file_ VOVE_GUARDED_BY(mutex_);
};

}  // namespace vove
