#pragma once
// One snapshot of this node's peer neighbourhood, for the `peers` and
// `peers-raw` reports and the explorer's summary: which known peers answer a
// handshake now, what the observed-peer registry heard of others, which
// miners found the recent blocks, whether we advertise a dialable address,
// and whether direct peers disagree with our tip.
//
// It dials at most 4 seeds and 8 candidates, one after another, over short
// connections, and refreshes peer-registry.json on the way. It never
// connects a block, changes the peer book or starts a session. chain.json is
// read once per snapshot and our Version encoded once for every dial.
//
// Every text a peer supplied is made valid UTF-8 before it reaches a row, so
// a report can always be printed.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "peers/observed_peer.h"
#include "util/error.h"
#include "util/json_reader.h"

namespace vove {

// A registry or miner record counts as live for this long after it was seen.
inline constexpr std::uint64_t kPeerFreshSecs = 900;
// How far below the tip blocks name recent miners.
inline constexpr std::size_t kRecentMinerBlocks = 48;

struct PeerOverviewRow {
    std::string addr;  // a dialled candidate, a registry address, or "miner:" and an address
    bool reachable = false;
    bool global_live = false;
    std::optional<std::uint32_t> height;
    std::optional<std::string> tip_hash;
    std::optional<std::string> user_agent;
    std::optional<std::string> error;
    std::optional<std::string> node_id;
    std::optional<std::string> observed_addr;
    std::optional<std::string> listen_addr;
    std::optional<std::string> role;
    std::optional<std::string> miner_address;
    std::optional<std::uint64_t> last_seen_unix;
    std::optional<std::uint64_t> seen_age_secs;
    bool operator==(const PeerOverviewRow&) const = default;
};

struct PeerOverview {
    bool enabled = false;
    std::uint64_t known_peers = 0;
    std::uint64_t reachable_peers = 0;
    std::uint64_t direct_reachable_peers = 0;
    std::uint64_t globally_live_peers = 0;
    bool relay_capable = false;
    bool nat_private = false;
    std::string stale_warning;
    std::vector<PeerOverviewRow> peers;
    bool operator==(const PeerOverview&) const = default;
};

template <>
struct JsonRecord<PeerOverviewRow> {
    static constexpr std::string_view name = "PeerOverviewRow";
    static constexpr std::array fields{json_field<&PeerOverviewRow::addr>("addr"),
                                       json_field<&PeerOverviewRow::reachable>("reachable"),
                                       json_field<&PeerOverviewRow::global_live>("global_live"),
                                       json_field<&PeerOverviewRow::height>("height"),
                                       json_field<&PeerOverviewRow::tip_hash>("tip_hash"),
                                       json_field<&PeerOverviewRow::user_agent>("user_agent"),
                                       json_field<&PeerOverviewRow::error>("error"),
                                       json_field<&PeerOverviewRow::node_id>("node_id"),
                                       json_field<&PeerOverviewRow::observed_addr>("observed_addr"),
                                       json_field<&PeerOverviewRow::listen_addr>("listen_addr"),
                                       json_field<&PeerOverviewRow::role>("role"),
                                       json_field<&PeerOverviewRow::miner_address>("miner_address"),
                                       json_field<&PeerOverviewRow::last_seen_unix>("last_seen_unix"),
                                       json_field<&PeerOverviewRow::seen_age_secs>("seen_age_secs")};
};

template <>
struct JsonRecord<PeerOverview> {
    static constexpr std::string_view name = "PeerOverview";
    static constexpr std::array fields{json_field<&PeerOverview::enabled>("enabled"),
                                       json_field<&PeerOverview::known_peers>("known_peers"),
                                       json_field<&PeerOverview::reachable_peers>("reachable_peers"),
                                       json_field<&PeerOverview::direct_reachable_peers>("direct_reachable_peers"),
                                       json_field<&PeerOverview::globally_live_peers>("globally_live_peers"),
                                       json_field<&PeerOverview::relay_capable>("relay_capable"),
                                       json_field<&PeerOverview::nat_private>("nat_private"),
                                       json_field<&PeerOverview::stale_warning>("stale_warning"),
                                       json_field<&PeerOverview::peers>("peers")};
};

// The snapshot at the system clock's time. Only an unreadable peer book
// fails it; every other failure (a dial, a registry or chain load, a write)
// leaves its part out of the report.
Result<PeerOverview> build_peer_overview(const Config& config);
// The same at `now` (Unix seconds), which decides freshness and ages.
Result<PeerOverview> build_peer_overview(const Config& config, std::uint32_t now);

// The miners that found the last 48 blocks (never the genesis block, never
// our own miner address) while they are fresh at `now`, one record each,
// carrying its newest block: node id "miner:" and the address, role
// "miner · recent block". Built in memory, never saved.
std::vector<P2PObservedPeer> recent_block_miners(const Config& config, const ChainState& chain, std::uint32_t now);

// A peer's list and the address group of the socket address it came from.
struct ProbedPeerList {
    std::vector<P2PObservedPeer> peers;
    std::string source_group;
};

// Asks `address` for its peer list: our Version, then GetPeerList, then
// reading for 640 ms. The list it sends (possibly empty: nothing in time, or
// only its Version), or the error of the connect, the send, a broken read or
// a Version of another protocol or network. `version_line` is our encoded
// Version with its line feed.
Result<ProbedPeerList> probe_peer(const Config& config, std::string_view address, std::string_view version_line);

}  // namespace vove
