#include "sync/replies.h"

#include <algorithm>

#include "assets/yov_sale.h"
#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "p2p/framing.h"
#include "peers/peer_address.h"

namespace vove {

namespace {

// [from, min(from + max, n)), saturating; empty when from is past the chain.
std::pair<std::size_t, std::size_t> reply_range(std::size_t n, std::uint64_t max_count, std::uint32_t from) {
    if (from >= n) return {0, 0};
    const std::uint64_t end = std::min<std::uint64_t>(
        max_count > UINT64_MAX - from ? UINT64_MAX : from + max_count, n);
    return {from, static_cast<std::size_t>(end)};
}

Status send_pair(platform::TcpStream& stream, std::uint32_t from) {
    VOVE_CHECK(send_wire_message(stream, msg::GetHeaders{from}));
    return send_wire_message(stream, msg::GetChain{from});
}

}  // namespace

Status send_inv(platform::TcpStream& stream, std::span<const Block> blocks) {
    return send_inv(stream, summarize_tip(blocks));
}

Status send_inv(platform::TcpStream& stream, const TipSummary& tip) {
    return send_wire_message(stream, msg::Inv{tip.height, tip.tip_hash, tip.work});
}

std::vector<IndexedHeader> headers_from(std::span<const Block> blocks, std::uint64_t max_count, std::uint32_t from) {
    const auto [begin, end] = reply_range(blocks.size(), max_count, from);
    std::vector<IndexedHeader> headers;
    headers.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        headers.push_back(IndexedHeader{static_cast<std::uint32_t>(i), hash_to_hex(hash_block_header(blocks[i].header)),
                                        blocks[i].header});
    return headers;
}

Status reply_headers(platform::TcpStream& stream, std::uint64_t max_count, std::span<const Block> blocks,
                     std::uint32_t from) {
    return send_wire_message(stream, msg::Headers{headers_from(blocks, max_count, from)});
}

Status reply_chain(platform::TcpStream& stream, std::uint64_t max_count, std::span<const Block> blocks,
                   std::uint32_t from) {
    const auto [begin, end] = reply_range(blocks.size(), max_count, from);
    msg::Chain chain{from, {blocks.begin() + static_cast<std::ptrdiff_t>(begin), blocks.begin() + static_cast<std::ptrdiff_t>(end)}};
    return send_wire_message(stream, std::move(chain));
}

namespace {

std::size_t mempool_reply_limit(const Config& config) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(config.mempool.max_transactions, 1), 512));
}

// select_mempool_for_peer's choice as positions in `mempool`, in the order
// they are sent.
std::vector<std::size_t> select_mempool_positions(const FeatureHooks& hooks, const Config& config,
                                                  std::span<const Transaction> mempool) {
    struct Keyed {
        TxOrderKey key;
        std::size_t position;
    };
    std::vector<Keyed> kept;
    for (std::size_t i = 0; i < mempool.size(); ++i)
        if (check_yov_sale_mempool_policy(mempool[i].outputs, config))
            kept.push_back({tx_order_key(hooks, config, mempool[i]), i});
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    const std::size_t limit = mempool_reply_limit(config);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].position);
    return out;
}

}  // namespace

std::vector<Transaction> select_mempool_for_peer(const FeatureHooks& hooks, const Config& config,
                                                 std::span<const Transaction> mempool) {
    std::vector<Transaction> out;
    for (std::size_t position : select_mempool_positions(hooks, config, mempool)) out.push_back(mempool[position]);
    return out;
}

std::vector<bool> mempool_reply_holds(const FeatureHooks& hooks, const Config& config,
                                      std::span<const Transaction> mempool, std::span<const Transaction> txs) {
    std::vector<bool> held(txs.size(), false);
    // Within the cap every transaction the policy passes is handed out.
    if (mempool.size() <= mempool_reply_limit(config)) {
        for (std::size_t i = 0; i < txs.size(); ++i)
            held[i] = check_yov_sale_mempool_policy(txs[i].outputs, config).has_value();
        return held;
    }
    const std::vector<std::size_t> selected = select_mempool_positions(hooks, config, mempool);
    for (std::size_t i = 0; i < txs.size(); ++i)
        held[i] = std::any_of(selected.begin(), selected.end(), [&](std::size_t p) { return mempool[p] == txs[i]; });
    return held;
}

std::vector<std::uint32_t> sync_request_heights(std::uint32_t local, std::uint32_t peer, bool tips_differ) {
    std::vector<std::uint32_t> heights{local == UINT32_MAX ? local : local + 1};
    if (peer > local || tips_differ) {
        for (std::uint32_t step = 2; step <= 4096; step *= 2) {
            const std::uint32_t candidate = step < local ? local - step : 0;
            if (std::find(heights.begin(), heights.end(), candidate) == heights.end()) heights.push_back(candidate);
            if (step >= local) break;
        }
    }
    return heights;
}

Status request_fork_search(platform::TcpStream& stream, std::span<const Block> blocks, std::uint32_t peer_height,
                           std::string_view peer_tip_hash) {
    const TipSummary tip = summarize_tip(blocks);
    const bool tips_differ = peer_height == tip.height && tip.tip_hash != peer_tip_hash;
    const auto heights = sync_request_heights(tip.height, peer_height, tips_differ);
    for (std::size_t i = 0; i < heights.size() && i < 10; ++i) VOVE_CHECK(send_pair(stream, heights[i]));
    return {};
}

Status request_resync(platform::TcpStream& stream, std::uint32_t local, std::uint32_t start) {
    const std::uint64_t gap = start < local ? local - start : 0;
    const std::uint64_t back = std::min<std::uint64_t>(4 * std::max<std::uint64_t>(gap, 2), 8192);
    const std::uint32_t from = back < local ? static_cast<std::uint32_t>(local - back) : 0;
    return send_pair(stream, from);
}

bool is_trusted_regtest_peer(const Config& config, std::string_view addr) {
    if (!config.is_regtest_family()) return false;
    const std::string wanted = normalize_peer_addr(addr);
    for (const std::string& bootnode : config.p2p.bootnodes)
        if (normalize_peer_addr(bootnode) == wanted) return true;
    return false;
}

}  // namespace vove
