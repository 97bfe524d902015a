#include <iostream>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "sync/commands.h"
#include "sync/peer_overview.h"
#include "util/json_print.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace vove {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

Status cmd_peers_raw(const Config& config) {
    warn_if_node_id_refused(config);
    const PeerOverview overview = VOVE_TRY(build_peer_overview(config));
    // The record's own field order, not sorted.
    std::cout << to_json(overview, JsonStyle::pretty, 512 + overview.peers.size() * 640) << '\n';
    return {};
}

Status cmd_peers(const Config& config) {
    warn_if_node_id_refused(config);
    const PeerOverview overview = VOVE_TRY(build_peer_overview(config));
    // Only what a miner may show the world: no addresses, node ids or agents.
    nlohmann::json rows = nlohmann::json::array();
    for (const PeerOverviewRow& row : overview.peers) {
        const bool named = row.miner_address && !trim_ws(*row.miner_address).empty();
        rows.push_back({{"height", or_null(row.height)},
                        {"last_seen_unix", or_null(row.last_seen_unix)},
                        {"public_address", named ? *row.miner_address : std::string("Guest")},
                        {"reachable", row.reachable},
                        {"role", or_null(row.role)},
                        {"tip_hash", or_null(row.tip_hash)}});
    }
    return print_json({{"enabled", overview.enabled},
                       {"known_peers", overview.known_peers},
                       {"peers", std::move(rows)},
                       {"privacy", "peer IPs hidden; use peers-raw only for local operator debugging"},
                       {"reachable_peers", overview.reachable_peers}});
}

}  // namespace vove
