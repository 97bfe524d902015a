#include "peers/peer_registry.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "ledger/data_dir_files.h"
#include "util/json_reader.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {

namespace {

// A record as the file keeps it: the nine keys of the peer-list element and
// "seen_here", which files of earlier versions lack (read as false).
struct StoredObservedPeer {
    std::string node_id;
    std::string observed_addr;
    std::string listen_addr;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    std::string role;
    std::string miner_address;
    std::uint64_t last_seen_unix = 0;
    std::optional<bool> seen_here;
};

struct PeerRegistryRecord {
    std::vector<StoredObservedPeer> peers;
};

StoredObservedPeer stored_form(const P2PObservedPeer& p) {
    return {p.node_id, p.observed_addr, p.listen_addr, p.height,         p.tip_hash,
            p.user_agent, p.role,       p.miner_address, p.last_seen_unix, p.seen_here};
}

P2PObservedPeer observed_form(StoredObservedPeer&& p) {
    return {std::move(p.node_id), std::move(p.observed_addr), std::move(p.listen_addr), p.height,
            std::move(p.tip_hash), std::move(p.user_agent), std::move(p.role), std::move(p.miner_address),
            p.last_seen_unix, p.seen_here.value_or(false)};
}

// One load-change-save at a time in this process, so that two threads
// never lose each other's records.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr std::size_t kMaxNodeIdBytes = 128;
constexpr std::size_t kMaxAddrBytes = 300;
constexpr std::size_t kMaxTextBytes = 256;

}  // namespace

template <>
struct JsonRecord<StoredObservedPeer> {
    static constexpr std::string_view name = "P2PObservedPeer";
    static constexpr std::array fields{json_field<&StoredObservedPeer::node_id>("node_id"),
                                       json_field<&StoredObservedPeer::observed_addr>("observed_addr"),
                                       json_field<&StoredObservedPeer::listen_addr>("listen_addr"),
                                       json_field<&StoredObservedPeer::height>("height"),
                                       json_field<&StoredObservedPeer::tip_hash>("tip_hash"),
                                       json_field<&StoredObservedPeer::user_agent>("user_agent"),
                                       json_field<&StoredObservedPeer::role>("role"),
                                       json_field<&StoredObservedPeer::miner_address>("miner_address"),
                                       json_field<&StoredObservedPeer::last_seen_unix>("last_seen_unix"),
                                       json_field<&StoredObservedPeer::seen_here>("seen_here")};
};

template <>
struct JsonRecord<PeerRegistryRecord> {
    static constexpr std::string_view name = "PeerRegistry";
    static constexpr std::array fields{json_field<&PeerRegistryRecord::peers>("peers")};
};

std::filesystem::path peer_registry_path(const std::filesystem::path& data_dir) {
    return data_dir_file(data_dir, DataDirFile::peer_registry);
}

std::uint64_t registry_now() { return platform::unix_time_u32(); }

Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::filesystem::path& data_dir) {
    const auto path = peer_registry_path(data_dir);
    // Nothing to be found at the path (not even its metadata): nothing stored.
    const auto exists = platform::path_exists(path);
    if (!exists || !*exists) return std::vector<P2PObservedPeer>{};
    auto read = platform::read_file_checked(path, nullptr, kPeerRegistryMaxBytes);
    if (!read) return fail(std::move(read).error().error);
    const std::string& text = *read;
    if (trim_ws(text).empty()) return std::vector<P2PObservedPeer>{};
    auto record = read_json<PeerRegistryRecord>(text);
    if (!record) return std::vector<P2PObservedPeer>{};
    std::vector<P2PObservedPeer> peers;
    peers.reserve(record->peers.size());
    for (StoredObservedPeer& stored : record->peers) peers.push_back(observed_form(std::move(stored)));
    return peers;
}

Status save_peer_registry(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& peers) {
    const auto path = peer_registry_path(data_dir);
    if (path.has_parent_path()) VOVE_CHECK(platform::create_dir_all(path.parent_path()));
    std::vector<P2PObservedPeer> sorted = peers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id < b.node_id; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id == b.node_id; }),
                 sorted.end());
    PeerRegistryRecord record;
    record.peers.reserve(sorted.size());
    for (const P2PObservedPeer& peer : sorted) record.peers.push_back(stored_form(peer));
    return platform::write_file_replacing(path, to_json(record, JsonStyle::pretty));
}

void registry_upsert(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record) {
    for (P2PObservedPeer& stored : peers) {
        if (stored.node_id != record.node_id) continue;
        // What this node saw itself is never replaced by what it was told,
        // and always replaces it.
        if (stored.seen_here != record.seen_here) {
            if (record.seen_here) stored = std::move(record);
        } else if (record.last_seen_unix >= stored.last_seen_unix) {
            stored = std::move(record);
        }
        return;
    }
    peers.push_back(std::move(record));
}

void registry_prune(std::vector<P2PObservedPeer>& peers, std::uint64_t now) {
    // A time after now was never seen; it would outlive every honest record
    // (a file of an earlier version may hold such times).
    for (P2PObservedPeer& peer : peers) peer.last_seen_unix = std::min(peer.last_seen_unix, now);
    const std::uint64_t cutoff = now > kRegistryMaxAgeSecs ? now - kRegistryMaxAgeSecs : 0;
    std::erase_if(peers, [cutoff](const P2PObservedPeer& p) { return p.last_seen_unix < cutoff; });
    if (peers.size() <= kMaxRegistryRecords) return;
    // Peers met here are the last to go, whatever peer lists claim of others.
    std::stable_sort(peers.begin(), peers.end(), [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
        if (a.seen_here != b.seen_here) return a.seen_here;
        return a.last_seen_unix > b.last_seen_unix;
    });
    peers.resize(kMaxRegistryRecords);
}

bool is_storable_observed_peer(const P2PObservedPeer& r) {
    if (r.node_id.size() > kMaxNodeIdBytes) return false;
    if (r.observed_addr.size() > kMaxAddrBytes || r.listen_addr.size() > kMaxAddrBytes) return false;
    for (const std::string* text : {&r.tip_hash, &r.user_agent, &r.role, &r.miner_address})
        if (text->size() > kMaxTextBytes) return false;
    return true;
}

Status merge_peer_list(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& received,
                       std::uint64_t now) {
    const std::lock_guard lock(registry_mutex());
    auto peers = VOVE_TRY(load_peer_registry(data_dir));
    const std::size_t count = std::min(received.size(), kMaxRegistryRecords);
    for (std::size_t i = 0; i < count; ++i) {
        P2PObservedPeer record = received[i];
        if (trim_ws(record.node_id).empty() || !is_storable_observed_peer(record)) continue;
        // A peer's word: never newer than now, never a meeting of ours.
        record.last_seen_unix = std::min(record.last_seen_unix, now);
        record.seen_here = false;
        registry_upsert(peers, std::move(record));
    }
    registry_prune(peers, now);
    return save_peer_registry(data_dir, peers);
}

Status record_observed_peer(const std::filesystem::path& data_dir, const ObservedPeerReport& report,
                            std::uint64_t now) {
    if (trim_ws(report.node_id).empty()) return {};
    const std::string own = load_or_create_node_id(data_dir).value_or("");
    if (report.node_id == own) return {};
    P2PObservedPeer record{report.node_id,
                           normalize_peer_addr(report.observed_addr),
                           normalize_peer_addr(report.listen_addr),
                           report.height,
                           report.tip_hash,
                           report.user_agent,
                           report.role,
                           report.miner_address,
                           now,
                           true};
    if (!is_storable_observed_peer(record)) return {};
    const std::lock_guard lock(registry_mutex());
    auto peers = VOVE_TRY(load_peer_registry(data_dir));
    registry_upsert(peers, std::move(record));
    registry_prune(peers, now);
    return save_peer_registry(data_dir, peers);
}

}  // namespace vove
