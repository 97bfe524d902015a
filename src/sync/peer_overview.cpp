#include "sync/peer_overview.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/framing.h"
#include "p2p/handshake.h"
#include "peers/dial_targets.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "peers/peer_registry.h"
#include "peers/seeds.h"
#include "platform/clock.h"
#include "sync/sync_client.h"
#include "util/text.h"

namespace vove {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSeedProbes = 4;
constexpr std::uint64_t kMinDirectBudget = 4;
constexpr std::uint64_t kMaxDirectBudget = 8;
constexpr auto kHandshakeTimeout = 260ms;
constexpr auto kProbeConnectTimeout = 320ms;
constexpr auto kProbeReadWindow = 640ms;
constexpr std::string_view kRecentMinerAgent = "observed-from-active-chain";
constexpr std::string_view kRecentMinerRole = "miner \xc2\xb7 recent block";

bool is_blank(std::string_view text) { return trim_ws(text).empty(); }
bool is_blank_or_missing(const std::optional<std::string>& text) { return !text || is_blank(*text); }

std::uint64_t age_of(std::uint32_t now, std::uint64_t seen) { return now > seen ? now - seen : 0; }
bool is_fresh(std::uint32_t now, std::uint64_t seen) { return age_of(now, seen) <= kPeerFreshSecs; }

// What the snapshot needs of chain.json, read once: the tip for our Version
// and the disagreement note, the blocks for the recent miners.
struct LocalChain {
    Result<ChainState> state;
    // Our Version line, built on the first dial (none dialled: never built).
    std::optional<Result<std::string>> version;

    const Result<std::string>& version_line(const Config& config) {
        if (!version) {
            if (!state) {
                version.emplace(std::unexpected(state.error()));
            } else {
                auto built = build_version(config, summarize_tip(state->blocks));
                if (!built) version.emplace(std::unexpected(std::move(built).error()));
                else version.emplace(encode_wire_message(std::move(*built)) + "\n");
            }
        }
        return *version;
    }
};

const P2PObservedPeer* find_registry_record(const std::vector<P2PObservedPeer>& records, std::string_view address) {
    const std::string wanted = normalize_peer_addr(address);
    for (const P2PObservedPeer& record : records)
        if (normalize_peer_addr(record.listen_addr) == wanted || normalize_peer_addr(record.observed_addr) == wanted)
            return &record;
    return nullptr;
}

// A non-blank record text wins over the row's; a blank one never overwrites.
void take_if_set(std::optional<std::string>& field, std::string_view value) {
    if (!is_blank(value)) field = std::string(trim_ws(value));
}

void merge_record_into_row(PeerOverviewRow& row, const P2PObservedPeer& record, std::uint32_t now) {
    if (!row.global_live) row.global_live = is_fresh(now, record.last_seen_unix);
    row.seen_age_secs = age_of(now, record.last_seen_unix);
    take_if_set(row.node_id, record.node_id);
    take_if_set(row.observed_addr, record.observed_addr);
    take_if_set(row.listen_addr, record.listen_addr);
    take_if_set(row.role, record.role);
    take_if_set(row.miner_address, record.miner_address);
    take_if_set(row.user_agent, record.user_agent);
    row.last_seen_unix = record.last_seen_unix;
    if (!row.height) row.height = record.height;
    if (is_blank_or_missing(row.tip_hash)) {
        if (is_blank(record.tip_hash)) row.tip_hash.reset();
        else row.tip_hash = std::string(trim_ws(record.tip_hash));
    }
}

bool merge_into_matching_row(std::vector<PeerOverviewRow>& rows, const P2PObservedPeer& record, std::uint32_t now) {
    const std::string_view miner = trim_ws(record.miner_address);
    for (PeerOverviewRow& row : rows) {
        const bool same_node = row.node_id && *row.node_id == record.node_id;
        const bool same_miner = !miner.empty() && trim_ws(row.miner_address.value_or("")) == miner;
        if (same_node || same_miner) {
            merge_record_into_row(row, record, now);
            return true;
        }
    }
    return false;
}

std::string row_identity_key(const PeerOverviewRow& row) {
    if (!is_blank_or_missing(row.miner_address)) return "miner:" + *row.miner_address;
    if (!is_blank_or_missing(row.node_id)) return "node:" + *row.node_id;
    return "addr:" + row.addr;
}

// Reachable rows, then live ones, then the most recently seen; equal rows
// keep their order (direct, registry, miners).
void sort_overview_rows(std::vector<PeerOverviewRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const PeerOverviewRow& a, const PeerOverviewRow& b) {
        if (a.reachable != b.reachable) return a.reachable;
        if (a.global_live != b.global_live) return a.global_live;
        return a.last_seen_unix.value_or(0) > b.last_seen_unix.value_or(0);
    });
}

// Registry texts come from other nodes; a report must print whatever they sent.
void make_texts_valid(PeerOverviewRow& row) {
    row.addr = to_valid_utf8(row.addr);
    for (std::optional<std::string>* field : {&row.tip_hash, &row.user_agent, &row.error, &row.node_id,
                                              &row.observed_addr, &row.listen_addr, &row.role, &row.miner_address})
        if (*field) **field = to_valid_utf8(**field);
}

Result<GreetedPeer> handshake(const Config& config, std::string_view candidate, LocalChain& chain) {
    const std::string& line = VOVE_TRY(chain.version_line(config));
    return connect_and_handshake_with(config, candidate, kHandshakeTimeout, line);
}

PeerOverviewRow direct_row(const Config& config, const std::string& candidate, std::uint32_t now,
                           std::vector<P2PObservedPeer>& registry, LocalChain& chain, std::uint64_t& reachable) {
    PeerOverviewRow row;
    row.addr = candidate;
    if (const P2PObservedPeer* record = find_registry_record(registry, candidate))
        merge_record_into_row(row, *record, now);
    auto greeted = handshake(config, candidate, chain);
    if (!greeted) {
        row.error = greeted.error().message();
        return row;
    }
    const msg::Version* version = &greeted->version;
    ++reachable;
    row.reachable = row.global_live = true;
    row.seen_age_secs = 0;
    row.last_seen_unix = now;
    row.height = version->height;
    row.tip_hash = version->tip_hash;
    take_if_set(row.user_agent, version->user_agent);
    take_if_set(row.node_id, version->node_id);
    take_if_set(row.listen_addr, version->listen_addr);
    take_if_set(row.role, version->role);
    take_if_set(row.miner_address, version->miner_address);
    // Met at the socket address dialled, which a host name resolved to.
    ObservedPeerReport report{candidate,          version->node_id,      version->listen_addr,
                              version->height,    version->tip_hash,     version->user_agent,
                              version->role,      version->miner_address, greeted->source_group};
    (void)record_observed_peer(config.node.data_dir, report, now);

    const Result<std::string>& line = chain.version_line(config);
    if (!line) return row;
    auto listed = probe_peer(config, candidate, *line);
    if (!listed) return row;
    (void)merge_peer_list(config.node.data_dir, listed->peers, listed->source_group, now);
    registry = load_peer_registry(config.node.data_dir).value_or(std::vector<P2PObservedPeer>{});
    if (is_blank_or_missing(row.miner_address)) {
        const P2PObservedPeer* record = find_registry_record(registry, candidate);
        if (!record && row.node_id) {
            const auto same = std::ranges::find(registry, *row.node_id, &P2PObservedPeer::node_id);
            if (same != registry.end()) record = &*same;
        }
        if (record) merge_record_into_row(row, *record, now);
    }
    return row;
}

// An unreachable row standing for a record: its texts as they are (present
// even when blank), live while the record is fresh.
PeerOverviewRow row_of_record(std::string addr, const P2PObservedPeer& record, std::uint32_t now) {
    PeerOverviewRow row;
    row.addr = std::move(addr);
    row.tip_hash = record.tip_hash;
    row.user_agent = record.user_agent;
    row.node_id = record.node_id;
    row.observed_addr = record.observed_addr;
    row.listen_addr = record.listen_addr;
    row.role = record.role;
    row.miner_address = record.miner_address;
    row.height = record.height;
    row.last_seen_unix = record.last_seen_unix;
    row.seen_age_secs = age_of(now, record.last_seen_unix);
    row.global_live = is_fresh(now, record.last_seen_unix);
    return row;
}

void append_registry_rows(std::vector<PeerOverviewRow>& rows, const std::vector<P2PObservedPeer>& registry,
                          const std::string& own_node_id, std::uint32_t now) {
    for (const P2PObservedPeer& record : registry) {
        if (record.node_id == own_node_id) continue;
        if (merge_into_matching_row(rows, record, now)) continue;
        const std::string& addr = is_blank(record.listen_addr) ? record.observed_addr : record.listen_addr;
        if (std::ranges::any_of(rows, [&](const PeerOverviewRow& row) { return row.addr == addr; })) continue;
        rows.push_back(row_of_record(addr, record, now));
    }
}

}  // namespace

std::vector<P2PObservedPeer> recent_block_miners(const Config& config, const ChainState& chain, std::uint32_t now) {
    const std::string own = resolve_miner_address(config).value_or("");
    std::vector<P2PObservedPeer> miners;
    if (chain.blocks.empty()) return miners;
    std::size_t looked = 0;
    for (std::size_t height = chain.blocks.size() - 1; height >= 1 && looked < kRecentMinerBlocks; --height, ++looked) {
        const Block& block = chain.blocks[height];
        if (block.transactions.empty() || block.transactions.front().outputs.empty()) continue;
        const auto hash160 = p2pkh_script_hash(block.transactions.front().outputs.front().script_pubkey);
        if (!hash160) continue;
        const std::string address = format_address(Address{config.network.address_prefix, *hash160});
        const std::uint32_t time = block.header.time;
        if (is_blank(address) || address == own || (now != 0 && !is_fresh(now, time))) continue;
        const std::string tip = hash_to_hex(hash_block_header(block.header));
        const auto known = std::ranges::find(miners, address, &P2PObservedPeer::miner_address);
        if (known == miners.end()) {
            miners.push_back(P2PObservedPeer{"miner:" + address, "", "", static_cast<std::uint32_t>(height), tip,
                                             std::string(kRecentMinerAgent), std::string(kRecentMinerRole), address,
                                             time});
        } else if (time >= known->last_seen_unix) {
            known->height = static_cast<std::uint32_t>(height);
            known->tip_hash = tip;
            known->last_seen_unix = time;
        }
    }
    return miners;
}

namespace {

void append_miner_rows(std::vector<PeerOverviewRow>& rows, const std::vector<P2PObservedPeer>& miners,
                       std::uint32_t now) {
    for (const P2PObservedPeer& miner : miners) {
        if (merge_into_matching_row(rows, miner, now)) continue;
        // A block names no address to dial.
        PeerOverviewRow row = row_of_record("miner:" + miner.miner_address, miner, now);
        row.observed_addr.reset();
        row.listen_addr.reset();
        rows.push_back(std::move(row));
    }
}

// Direct peers at our height on another tip outrank unreachable reports of
// higher tips, which outrank the relay note.
std::string tip_note(const std::vector<PeerOverviewRow>& rows, const ChainState& chain, std::string relay_note) {
    const std::uint32_t height = chain.blocks.empty() ? 0 : chain.tip_height();
    const std::string tip =
        chain.blocks.empty() ? std::string(64, '0') : hash_to_hex(hash_block_header(chain.tip().header));
    const std::uint32_t above = height == UINT32_MAX ? height : height + 1;
    std::uint64_t disagree = 0;
    std::uint64_t higher = 0;
    for (const PeerOverviewRow& row : rows) {
        if (row.reachable && row.height == height && (!row.tip_hash || *row.tip_hash != tip)) ++disagree;
        if (!row.reachable && row.global_live && row.height && *row.height > above) ++higher;
    }
    if (disagree > 0) return cat("Stale/fork warning: ", disagree, " direct peer(s) disagree at local height #", height);
    if (higher > 0)
        return cat("Telemetry note: ", higher, " unreachable high-tip report(s) ignored until a direct peer can validate them");
    return relay_note;
}

}  // namespace

Result<ProbedPeerList> probe_peer(const Config& config, std::string_view address, std::string_view version_line) {
    PeerConnection connection = VOVE_TRY(connect_with_timeout(address, kProbeConnectTimeout));
    platform::TcpStream& stream = connection.stream;
    ProbedPeerList probed{{}, address_group_text(connection.remote.ip)};
    VOVE_CHECK(stream.set_read_timeout(kProbeReadWindow));
    VOVE_CHECK(stream.set_write_timeout(kProbeConnectTimeout));
    VOVE_CHECK(stream.write_all(version_line));
    VOVE_CHECK(send_wire_message(stream, msg::GetPeerList{}));
    LineReader reader = VOVE_TRY(LineReader::over(stream));
    // However the peer trickles its bytes, reading ends at the deadline.
    const std::uint64_t deadline = deadline_after_ms(static_cast<std::uint64_t>(kProbeReadWindow.count()));
    for (;;) {
        auto message = read_wire_message(reader, config.p2p.max_message_bytes, deadline);
        if (!message) {
            if (message.error().is_io(IoKind::timed_out) || message.error().is_io(IoKind::would_block)) break;
            return std::unexpected(std::move(message).error());
        }
        if (auto* list = std::get_if<msg::PeerList>(&*message)) {
            probed.peers = std::move(list->peers);
            return probed;
        }
        if (const auto* version = std::get_if<msg::Version>(&*message)) {
            VOVE_CHECK(check_peer_protocol(version->protocol));
            VOVE_CHECK(check_peer_network_identity(config, version->network, version->magic, version->genesis_hash));
        }
    }
    return probed;
}

Result<PeerOverview> build_peer_overview(const Config& config) {
    return build_peer_overview(config, platform::unix_time_u32());
}

Result<PeerOverview> build_peer_overview(const Config& config, std::uint32_t now) {
    PeerOverview overview;
    if (!config.p2p.enabled) return overview;
    overview.enabled = true;
    const std::vector<std::string> candidates = VOVE_TRY(bootstrap_peer_candidates(config, now));
    const std::filesystem::path data_dir = config.node.data_dir;
    const SelfAddrContext self(config);
    LocalChain chain{load_chain_state_or_fallback(config, feature_hooks()), std::nullopt};

    // Seeds tell us of peers we may not know yet.
    const std::vector<std::string> seeds = configured_seed_peers(config);
    for (std::size_t i = 0; i < seeds.size() && i < kSeedProbes; ++i) {
        const std::string seed = normalize_peer_addr(seeds[i]);
        if (seed.empty() || self.is_self(seed)) continue;
        const Result<std::string>& line = chain.version_line(config);
        if (!line) continue;
        if (auto listed = probe_peer(config, seed, *line))
            (void)merge_peer_list(data_dir, listed->peers, listed->source_group, now);
    }
    std::vector<P2PObservedPeer> registry = load_peer_registry(data_dir).value_or(std::vector<P2PObservedPeer>{});

    std::string note;
    const std::string& advertised = self.advertised();
    if (is_blank(advertised)) {
        note = "NAT/private: no public relay address advertised";
    } else if (addr_is_dialable(advertised)) {
        note = "Relay capable: advertising " + advertised;
        overview.relay_capable = true;
    } else {
        note = "NAT/private: advertised address " + advertised + " is not public";
    }
    overview.nat_private = !overview.relay_capable;

    // A self candidate uses up its unit of the budget too.
    const std::uint64_t budget = std::clamp<std::uint64_t>(config.p2p.max_outbound_peers, kMinDirectBudget, kMaxDirectBudget);
    std::vector<PeerOverviewRow> rows;
    std::uint64_t reachable = 0;
    for (std::size_t i = 0; i < candidates.size() && i < budget; ++i) {
        if (self.is_self(candidates[i])) continue;
        rows.push_back(direct_row(config, candidates[i], now, registry, chain, reachable));
    }

    if (auto reloaded = load_peer_registry(data_dir)) registry = std::move(*reloaded);
    const std::string own_node_id = load_or_create_node_id(data_dir).value_or("");
    append_registry_rows(rows, registry, own_node_id, now);
    if (chain.state) append_miner_rows(rows, recent_block_miners(config, *chain.state, now), now);

    sort_overview_rows(rows);
    std::set<std::string> identities;
    for (PeerOverviewRow& row : rows) {
        if (!identities.insert(row_identity_key(row)).second) continue;
        if (!row.reachable && (!row.seen_age_secs || *row.seen_age_secs > kPeerFreshSecs)) row.global_live = false;
        make_texts_valid(row);
        overview.peers.push_back(std::move(row));
    }

    overview.known_peers = std::max<std::uint64_t>(candidates.size(), overview.peers.size());
    overview.reachable_peers = overview.direct_reachable_peers = reachable;
    overview.globally_live_peers = static_cast<std::uint64_t>(std::ranges::count_if(
        overview.peers, [](const PeerOverviewRow& row) { return row.reachable || row.global_live; }));
    overview.stale_warning = chain.state ? tip_note(overview.peers, *chain.state, std::move(note)) : std::move(note);
    overview.stale_warning = to_valid_utf8(overview.stale_warning);
    return overview;
}

}  // namespace vove
