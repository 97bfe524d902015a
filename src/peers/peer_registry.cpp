#include "peers/peer_registry.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "util/json_reader.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {

namespace {

struct PeerRegistryRecord {
    std::vector<P2PObservedPeer> peers;
};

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
struct JsonRecord<PeerRegistryRecord> {
    static constexpr std::string_view name = "PeerRegistry";
    static constexpr std::array fields{json_field<&PeerRegistryRecord::peers>("peers")};
};

std::filesystem::path peer_registry_path(const std::filesystem::path& data_dir) {
    return data_dir / "peer-registry.json";
}

std::uint64_t registry_now() { return platform::unix_time_u32(); }

Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::filesystem::path& data_dir) {
    const auto path = peer_registry_path(data_dir);
    // Nothing to be found at the path (not even its metadata): nothing stored.
    const auto exists = platform::path_exists(path);
    if (!exists || !*exists) return std::vector<P2PObservedPeer>{};
    const std::string text = VOVE_TRY(platform::read_file(path));
    if (trim_ws(text).empty()) return std::vector<P2PObservedPeer>{};
    auto record = read_json<PeerRegistryRecord>(text);
    if (!record) return std::vector<P2PObservedPeer>{};
    return std::move(record->peers);
}

Status save_peer_registry(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& peers) {
    const auto path = peer_registry_path(data_dir);
    if (path.has_parent_path()) VOVE_CHECK(platform::create_dir_all(path.parent_path()));
    PeerRegistryRecord record{peers};
    std::stable_sort(record.peers.begin(), record.peers.end(),
                     [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id < b.node_id; });
    record.peers.erase(std::unique(record.peers.begin(), record.peers.end(),
                                   [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
                                       return a.node_id == b.node_id;
                                   }),
                       record.peers.end());
    return platform::write_file_replacing(path, to_json(record, JsonStyle::pretty));
}

void registry_upsert(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record) {
    for (P2PObservedPeer& stored : peers) {
        if (stored.node_id != record.node_id) continue;
        if (record.last_seen_unix >= stored.last_seen_unix) stored = std::move(record);
        return;
    }
    peers.push_back(std::move(record));
}

void registry_prune(std::vector<P2PObservedPeer>& peers, std::uint64_t now) {
    const std::uint64_t cutoff = now > kRegistryMaxAgeSecs ? now - kRegistryMaxAgeSecs : 0;
    std::erase_if(peers, [cutoff](const P2PObservedPeer& p) { return p.last_seen_unix < cutoff; });
    if (peers.size() <= kMaxRegistryRecords) return;
    std::stable_sort(peers.begin(), peers.end(), [](const P2PObservedPeer& a, const P2PObservedPeer& b) {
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
        const P2PObservedPeer& record = received[i];
        if (trim_ws(record.node_id).empty() || !is_storable_observed_peer(record)) continue;
        registry_upsert(peers, record);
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
                           now};
    if (!is_storable_observed_peer(record)) return {};
    const std::lock_guard lock(registry_mutex());
    auto peers = VOVE_TRY(load_peer_registry(data_dir));
    registry_upsert(peers, std::move(record));
    registry_prune(peers, now);
    return save_peer_registry(data_dir, peers);
}

}  // namespace vove
