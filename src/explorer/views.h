#pragma once
// The explorer's JSON views over one loaded chain. Each takes the
// configuration and the chain's index and writes its body or returns an
// error; none touches a socket or a file.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "explorer/chain_index.h"
#include "explorer/http.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace vove {

// What the summary shows of the peer network.
struct PeerCounts {
    std::uint64_t known_peers = 0;
    std::uint64_t reachable_peers = 0;
};

// Each view writes its body into `w` (pretty, keys in byte order); one that
// fails writes nothing, and its error's message becomes the 400 body.

// "/", "/api", "/api/v1": service, version, network and the endpoint list.
void explorer_index(JsonWriter& w, const Config& config);
// "/health", "/api/v1/health".
void explorer_health(JsonWriter& w, const Config& config, const ExplorerChain& chain);

// The short form of the block at `height` used by block lists.
void block_summary_json(JsonWriter& w, const ExplorerChain& chain, std::uint32_t height);
void explorer_blocks(JsonWriter& w, const Config& config, const ExplorerChain& chain, Paging paging);
// `id` is a height (optional "+", digits) or a block hash in lowercase hex.
Status explorer_block(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view id);

// One transaction with its inputs, decoded outputs and fee; `height` is its
// block's height, none for a mempool transaction.
void explorer_tx_json(JsonWriter& w, const Config& config, const ExplorerChain& chain, const Transaction& tx,
                      const Hash32& txid, std::optional<std::uint32_t> height);
// The confirmed transaction, else the mempool one, with this lowercase txid.
Status explorer_tx(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view txid);

Status explorer_address(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view address,
                        Paging paging);
void explorer_mempool(JsonWriter& w, const Config& config, const ExplorerChain& chain);

// `peers` is the peer overview's counts, none when it failed.
void explorer_summary(JsonWriter& w, const Config& config, const ExplorerChain& chain,
                      const std::optional<PeerCounts>& peers);

// What `query` (trimmed by the caller) names: a name, an address, a block
// height or hash, a confirmed or mempool transaction, or nothing.
Status explorer_search(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view query);

// The name list (reserved names included), page by page.
Status explorer_names(JsonWriter& w, const Config& config, const ExplorerChain& chain, Paging paging);
// One name: its record when registered, else what registering it costs now.
Status explorer_name(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view name);
// The pool list and one pool by its 64-hex-digit id, as trees: the pool
// object is the pool commands' own.
Result<nlohmann::json> explorer_pools(const Config& config, const ExplorerChain& chain, Paging paging);
Result<nlohmann::json> explorer_pool(const Config& config, const ExplorerChain& chain, std::string_view id);

// The object of one transaction output as the transaction view lists it.
void tx_output_json(JsonWriter& w, const Config& config, const ExplorerChain& chain, const Hash32& txid,
                    std::uint32_t vout, const TxOut& out);

}  // namespace vove
