#include "peers/peer_registry.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include "ledger/data_dir_files.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "peers/peer_file.h"
#include "peers/peer_files_lock.h"
#include "platform/clock.h"
#include "platform/durable_files.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace vove {

namespace {

// A record as the file keeps it: the nine keys of the peer-list element,
// then "seen_here" and "source_group", which files of earlier versions
// lack (read as false and empty).
struct StoredObservedPeer : P2PObservedPeer {};
// The reader reaches the nine keys through the base's members: the record
// must be one the base's address names.
static_assert(std::is_standard_layout_v<StoredObservedPeer>);

struct PeerRegistryRecord {
    std::vector<StoredObservedPeer> peers;
};

// The same record with no key besides "peers": what a file outside the
// data directory must be to be taken for a registry.
struct ClosedPeerRegistryRecord : PeerRegistryRecord {};

constexpr JsonFieldDesc may_be_absent(JsonFieldDesc field) {
    field.optional = true;
    return field;
}

template <std::size_t N, std::size_t M>
constexpr std::array<JsonFieldDesc, N + M> joined(const std::array<JsonFieldDesc, N>& a,
                                                  const std::array<JsonFieldDesc, M>& b) {
    std::array<JsonFieldDesc, N + M> out{};
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + N);
    return out;
}

constexpr std::size_t kMaxNodeIdBytes = 128;
constexpr std::size_t kMaxAddrBytes = 300;
constexpr std::size_t kMaxTextBytes = 256;

// Sorted by node id (stable), the first of each id kept: the file's order.
std::vector<P2PObservedPeer> in_file_order(std::vector<P2PObservedPeer> peers) {
    std::stable_sort(peers.begin(), peers.end(),
                     [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id < b.node_id; });
    peers.erase(std::unique(peers.begin(), peers.end(),
                            [](const P2PObservedPeer& a, const P2PObservedPeer& b) { return a.node_id == b.node_id; }),
                peers.end());
    return peers;
}

// Drops records until `keep` remain, each time one of the group holding
// the most records: its received records before those seen here, the
// oldest first (of equal times, the later in the list). Of groups as large,
// the one whose next record to go is older loses it, then the first group
// in key order. The rest keep their order.
void drop_from_largest_groups(std::vector<P2PObservedPeer>& peers, std::size_t keep) {
    if (peers.size() <= keep) return;
    const auto goes_first = [&](std::size_t a, std::size_t b) {
        const P2PObservedPeer &x = peers[a], &y = peers[b];
        if (x.seen_here != y.seen_here) return !x.seen_here;
        if (x.last_seen_unix != y.last_seen_unix) return x.last_seen_unix < y.last_seen_unix;
        return a > b;
    };
    // Each group's records in the order they go.
    std::map<std::string_view, std::vector<std::size_t>> by_group;
    for (std::size_t i = 0; i < peers.size(); ++i) by_group[peers[i].source_group].push_back(i);
    std::vector<std::vector<std::size_t>> groups;
    for (auto& [key, members] : by_group) {
        std::sort(members.begin(), members.end(), goes_first);
        groups.push_back(std::move(members));
    }
    // Ordered by most records left, then the older next record, then group.
    using Rank = std::tuple<std::size_t, std::uint64_t, std::size_t>;
    const auto rank = [&](std::size_t g, std::size_t taken) {
        const std::size_t left = groups[g].size() - taken;
        return Rank{SIZE_MAX - left, peers[groups[g][taken]].last_seen_unix, g};
    };
    std::set<Rank> queue;
    std::vector<std::size_t> taken(groups.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) queue.insert(rank(g, 0));
    std::vector<bool> dropped(peers.size(), false);
    for (std::size_t left = peers.size(); left > keep; --left) {
        const std::size_t g = std::get<2>(*queue.begin());
        queue.erase(queue.begin());
        dropped[groups[g][taken[g]++]] = true;
        if (taken[g] < groups[g].size()) queue.insert(rank(g, taken[g]));
    }
    std::vector<P2PObservedPeer> kept;
    kept.reserve(keep);
    for (std::size_t i = 0; i < peers.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(peers[i]));
    peers = std::move(kept);
}

}  // namespace

template <>
struct JsonRecord<StoredObservedPeer> {
    static constexpr std::string_view name = "P2PObservedPeer";
    static constexpr auto fields =
        joined(kObservedPeerWireFields,
               std::array{may_be_absent(json_field<&P2PObservedPeer::seen_here>("seen_here")),
                          may_be_absent(json_field<&P2PObservedPeer::source_group>("source_group"))});
};

template <>
struct JsonRecord<PeerRegistryRecord> {
    static constexpr std::string_view name = "PeerRegistry";
    static constexpr std::array fields{json_field<&PeerRegistryRecord::peers>("peers")};
};

template <>
struct JsonRecord<ClosedPeerRegistryRecord> {
    static constexpr std::string_view name = "PeerRegistry";
    static constexpr std::array fields{json_field<&PeerRegistryRecord::peers>("peers")};
    static constexpr bool closed = true;
};

std::filesystem::path peer_registry_path(const std::filesystem::path& data_dir) {
    return data_dir_file(data_dir, DataDirFile::peer_registry);
}

std::uint64_t registry_now() { return platform::unix_time_u32(); }

Result<std::vector<P2PObservedPeer>> load_peer_registry(const std::filesystem::path& data_dir) {
    const auto path = peer_registry_path(data_dir);
    auto record = VOVE_TRY((read_peer_file_record<PeerRegistryRecord, ClosedPeerRegistryRecord>(
        path, data_dir, kPeerRegistryMaxBytes)));
    if (!record) {
        // A link out of the data directory to another program's file: the
        // next save would write over it.
        if (!may_replace_unloadable(path, data_dir)) return fail(not_replacing_foreign_file(path, "peer registry"));
        return std::vector<P2PObservedPeer>{};
    }
    std::vector<P2PObservedPeer> peers;
    peers.reserve(record->peers.size());
    for (StoredObservedPeer& stored : record->peers) peers.push_back(std::move(stored));
    // A hand-made or foreign file may hold any number: what is served and
    // dialled from it stays within what a registry holds.
    if (peers.size() > kMaxRegistryRecords) registry_prune(peers, registry_now());
    return peers;
}

Status save_peer_registry(const std::filesystem::path& data_dir, const std::vector<P2PObservedPeer>& peers) {
    const auto path = peer_registry_path(data_dir);
    if (path.has_parent_path()) VOVE_CHECK(platform::create_dir_all(path.parent_path()));
    // Whatever the caller loaded, a file kept outside the data directory is
    // written over only when it is a registry.
    if (!may_replace_unloadable(path, data_dir)) VOVE_CHECK(load_peer_registry(data_dir));
    PeerRegistryRecord record;
    for (P2PObservedPeer& peer : in_file_order(peers)) record.peers.push_back(StoredObservedPeer{std::move(peer)});
    return platform::write_file_replacing(path, to_json(record, JsonStyle::pretty));
}

bool is_registry_claim(const P2PObservedPeer& stored, const P2PObservedPeer& record) {
    if (peer_addr_host(stored.observed_addr) != peer_addr_host(record.observed_addr)) return true;
    if (record.seen_here && !stored.seen_here) return false;
    // An empty group is no IP seen (a LAN beacon, a file of an earlier
    // version): it names no network to differ from.
    return !stored.source_group.empty() && !record.source_group.empty() && stored.source_group != record.source_group;
}

void registry_upsert(std::vector<P2PObservedPeer>& peers, P2PObservedPeer record, std::uint64_t now) {
    for (P2PObservedPeer& stored : peers) {
        if (stored.node_id != record.node_id) continue;
        // Anyone can say any id: a peer seen lately keeps its record until
        // it has been quiet a day. One that really moved is recorded at its
        // new place then.
        const bool recent = stored.last_seen_unix > now || now - stored.last_seen_unix < kRegistryClaimHoldSecs;
        if (recent && is_registry_claim(stored, record)) return;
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
    // A crowd of one network goes before a peer of another, whatever it
    // met or was told: the newest records are not the ones to keep, since
    // any network can make as many as it likes, and dropping what others
    // told first would let one network's meetings push out every other's
    // word.
    drop_from_largest_groups(peers, kMaxRegistryRecords);
}

bool is_storable_observed_peer(const P2PObservedPeer& r) {
    if (r.node_id.size() > kMaxNodeIdBytes) return false;
    if (r.observed_addr.size() > kMaxAddrBytes || r.listen_addr.size() > kMaxAddrBytes) return false;
    for (const std::string* text : {&r.tip_hash, &r.user_agent, &r.role, &r.miner_address})
        if (text->size() > kMaxTextBytes) return false;
    return true;
}

void registry_take_peer_list(std::vector<P2PObservedPeer>& peers, std::span<const P2PObservedPeer> received,
                             std::string_view source_group, std::uint64_t now) {
    for (const P2PObservedPeer& given : received.first(std::min(received.size(), kMaxRegistryRecords))) {
        if (trim_ws(given.node_id).empty() || !is_storable_observed_peer(given)) continue;
        P2PObservedPeer record = given;
        // A peer's word: never newer than now, never a meeting of ours, and
        // grouped by the network that told it.
        record.last_seen_unix = std::min(record.last_seen_unix, now);
        record.seen_here = false;
        record.source_group = source_group;
        registry_upsert(peers, std::move(record), now);
    }
    registry_prune(peers, now);
}

Status merge_peer_list(const std::filesystem::path& data_dir, std::span<const P2PObservedPeer> received,
                       std::string_view source_group, std::uint64_t now) {
    return with_peer_files_locked(data_dir, [&]() -> Status {
        auto peers = VOVE_TRY(load_peer_registry(data_dir));
        registry_take_peer_list(peers, received, source_group, now);
        return save_peer_registry(data_dir, peers);
    });
}

std::optional<P2PObservedPeer> observed_peer_record(const ObservedPeerReport& report, std::string_view own_id,
                                                    std::uint64_t now) {
    if (trim_ws(report.node_id).empty() || report.node_id == own_id) return std::nullopt;
    P2PObservedPeer record{report.node_id,
                           normalize_peer_addr(report.observed_addr),
                           normalize_peer_addr(report.listen_addr),
                           report.height,
                           report.tip_hash,
                           report.user_agent,
                           report.role,
                           report.miner_address,
                           now,
                           true,
                           report.source_group};
    if (!is_storable_observed_peer(record)) return std::nullopt;
    return record;
}

Status record_observed_peer(const std::filesystem::path& data_dir, const ObservedPeerReport& report,
                            std::uint64_t now) {
    if (trim_ws(report.node_id).empty()) return {};
    const std::string own = load_or_create_node_id(data_dir).value_or("");
    auto record = observed_peer_record(report, own, now);
    if (!record) return {};
    return with_peer_files_locked(data_dir, [&]() -> Status {
        auto peers = VOVE_TRY(load_peer_registry(data_dir));
        registry_upsert(peers, std::move(*record), now);
        registry_prune(peers, now);
        return save_peer_registry(data_dir, peers);
    });
}

void SharedPeerRegistry::adopt(std::vector<P2PObservedPeer> records) {
    const platform::MutexGuard lock(mutex_);
    peers_ = std::move(records);
}

void SharedPeerRegistry::record(const ObservedPeerReport& report, std::string_view own_id, std::uint64_t now) {
    auto record = observed_peer_record(report, own_id, now);
    if (!record) return;
    const platform::MutexGuard lock(mutex_);
    registry_upsert(peers_, std::move(*record), now);
    registry_prune(peers_, now);
    ++changes_;
}

void SharedPeerRegistry::take_peer_list(std::span<const P2PObservedPeer> received, std::string_view source_group,
                                        std::uint64_t now) {
    const platform::MutexGuard lock(mutex_);
    registry_take_peer_list(peers_, received, source_group, now);
    ++changes_;
}

std::vector<P2PObservedPeer> SharedPeerRegistry::records() const {
    std::vector<P2PObservedPeer> copy;
    {
        const platform::MutexGuard lock(mutex_);
        copy = peers_;
    }
    return in_file_order(std::move(copy));
}

Status SharedPeerRegistry::flush(const std::filesystem::path& data_dir, std::uint64_t now) {
    const auto path = peer_registry_path(data_dir);
    const auto seen = platform::file_identity(path);
    std::vector<P2PObservedPeer> merged;
    std::uint64_t taken = 0;
    {
        const platform::MutexGuard lock(mutex_);
        const bool moved = !seen || !file_ || *file_ != *seen;
        if (changes_ == flushed_changes_ && !moved) return {};
        merged = peers_;
        taken = changes_;
    }
    // The registry's mutex is not held across the file: sessions go on
    // recording meanwhile.
    std::optional<platform::FileIdentity> written;
    VOVE_CHECK(with_peer_files_locked(data_dir, [&]() -> Status {
        const auto stored = VOVE_TRY(load_peer_registry(data_dir));
        for (const P2PObservedPeer& record : stored) registry_upsert(merged, record, now);
        registry_prune(merged, now);
        merged = in_file_order(std::move(merged));
        if (merged != in_file_order(stored)) VOVE_CHECK(save_peer_registry(data_dir, merged));
        written = VOVE_TRY(platform::file_identity(path));
        return {};
    }));
    const platform::MutexGuard lock(mutex_);
    for (P2PObservedPeer& record : merged) registry_upsert(peers_, std::move(record), now);
    registry_prune(peers_, now);
    file_ = written;
    flushed_changes_ = taken;
    return {};
}

}  // namespace vove
