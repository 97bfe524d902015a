#include "sync/relay.h"

#include "config/config.h"
#include "sync/block_relay.h"

#include <optional>

#include "assets/yov_sale.h"
#include "ledger/encoding.h"
#include "peers/dial_targets.h"
#include "peers/peer_address.h"
#include "sync/relay_common.h"
#include "wallet/outbox.h"

namespace vove {

namespace {

using namespace std::chrono_literals;
using relay_detail::wire_line;

std::uint64_t saturating_inc(std::uint64_t n) { return n == UINT64_MAX ? n : n + 1; }

// Version (when it can be built; lazily, from chain.json, at the first
// connected target) then Tx to each target. `greeting_required`: without a
// Version nothing is sent.
struct TxRelay {
    const Config& config;
    std::string_view source;
    relay_detail::Timeouts timeouts;
    bool refusal_is_error;
    bool greeting_required;
    std::optional<TipSummary> tip;  // the node's own; otherwise chain.json

    Result<std::uint64_t> run(const Transaction& tx, const std::vector<std::string>& targets) {
        const std::string from = normalize_peer_addr(source);
        const std::string tx_line = wire_line(msg::Tx{tx});
        std::optional<std::optional<std::string>> version;  // built at the first connected target
        std::uint64_t reached = 0;
        for (const std::string& target : targets) {
            const std::string canonical = normalize_peer_addr(target);
            if (canonical.empty() || (!from.empty() && canonical == from)) continue;
            auto connection = VOVE_TRY(relay_detail::RelayConnection::open(canonical, timeouts, refusal_is_error));
            if (!connection) continue;
            if (!version) {
                if (tip) {
                    auto built = build_version(config, *tip);
                    version = built ? std::optional(wire_line(std::move(*built))) : std::nullopt;
                } else {
                    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
                    version = relay_detail::version_line(config, chain.blocks);
                }
            }
            if (greeting_required && !version->has_value()) continue;
            if (connection->deliver(version->value_or("") + tx_line)) reached = saturating_inc(reached);
        }
        return reached;
    }
};

}  // namespace

Result<std::uint64_t> relay_tx_to_peers(const Config& config, const Transaction& tx) {
    if (!config.p2p.enabled) return 0;
    if (!check_yov_sale_mempool_policy(tx.outputs, config)) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    const auto targets = VOVE_TRY(select_relay_targets(config, 24));
    TxRelay relay{config, "", {850ms, 850ms, 850ms}, false, false, summarize_tip(chain.blocks)};
    return relay.run(tx, targets);
}

Result<std::uint64_t> rebroadcast_tx_by_id(const Config& config, const Hash32& txid) {
    if (!config.p2p.enabled) return 0;
    const ChainState chain = VOVE_TRY(relay_detail::load_relay_chain(config));
    for (const Transaction& tx : chain.mempool)
        if (compute_txid(tx) == txid) return relay_tx_to_peers(config, tx);
    const auto outbox = load_pending_txs(config);
    if (!outbox) return 0;
    for (const PendingTxRecord& record : outbox->txs)
        if (record.txid == txid) return relay_tx_to_peers(config, record.tx);
    return 0;
}

Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx, std::string_view source) {
    if (!config.p2p.enabled) return 0;
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    TxRelay relay{config, source, {2000ms, 2000ms, 2000ms}, true, true, std::nullopt};
    return relay.run(tx, targets);
}

Result<std::uint64_t> relay_tx(const Config& config, const Transaction& tx, std::string_view source,
                               const TipSummary& tip) {
    if (!config.p2p.enabled) return 0;
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    TxRelay relay{config, source, {2000ms, 2000ms, 2000ms}, true, true, tip};
    return relay.run(tx, targets);
}

Result<std::uint64_t> relay_mempool_tx(const Config& config, const Transaction& tx) {
    const auto targets = VOVE_TRY(select_relay_targets(config, relay_target_count(config)));
    TxRelay relay{config, "", {2000ms, 2000ms, 2000ms}, true, false, std::nullopt};
    return relay.run(tx, targets);
}

}  // namespace vove
