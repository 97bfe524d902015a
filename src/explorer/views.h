#pragma once
// The explorer's JSON views over one loaded chain. Each takes the
// configuration and the chain's index and returns a JSON value or an error
// whose message becomes the 400 body; none touches a socket or a file.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "explorer/chain_index.h"
#include "explorer/http.h"
#include "util/error.h"

namespace vove {

// What the summary shows of the peer network.
struct PeerCounts {
    std::uint64_t known_peers = 0;
    std::uint64_t reachable_peers = 0;
};

// "/", "/api", "/api/v1": service, version, network and the endpoint list.
nlohmann::json explorer_index(const Config& config);
// "/health", "/api/v1/health".
nlohmann::json explorer_health(const Config& config, const ExplorerChain& chain);

// The short form of the block at `height` used by block lists.
nlohmann::json block_summary_json(const ExplorerChain& chain, std::uint32_t height);
nlohmann::json explorer_blocks(const Config& config, const ExplorerChain& chain, Paging paging);
// `id` is a height (optional "+", digits) or a block hash in lowercase hex.
Result<nlohmann::json> explorer_block(const Config& config, const ExplorerChain& chain,
                                      std::string_view id);

// One transaction with its inputs, decoded outputs and fee; `height` is its
// block's height, none for a mempool transaction.
nlohmann::json explorer_tx_json(const Config& config, const ExplorerChain& chain, const Transaction& tx,
                                const Hash32& txid, std::optional<std::uint32_t> height);
// The confirmed transaction, else the mempool one, with this lowercase txid.
Result<nlohmann::json> explorer_tx(const Config& config, const ExplorerChain& chain, std::string_view txid);

Result<nlohmann::json> explorer_address(const Config& config, const ExplorerChain& chain,
                                        std::string_view address, Paging paging);
nlohmann::json explorer_mempool(const Config& config, const ExplorerChain& chain);

// `peers` is the peer overview's counts, none when it failed.
nlohmann::json explorer_summary(const Config& config, const ExplorerChain& chain,
                                const std::optional<PeerCounts>& peers);

// What `query` (trimmed by the caller) names: a name, an address, a block
// height or hash, a confirmed or mempool transaction, or nothing.
Result<nlohmann::json> explorer_search(const Config& config, const ExplorerChain& chain,
                                       std::string_view query);

// The name list (reserved names included), page by page.
Result<nlohmann::json> explorer_names(const Config& config, const ExplorerChain& chain, Paging paging);
// One name: its record when registered, else what registering it costs now.
Result<nlohmann::json> explorer_name(const Config& config, const ExplorerChain& chain, std::string_view name);
// The pool list and one pool by its 64-hex-digit id.
Result<nlohmann::json> explorer_pools(const Config& config, const ExplorerChain& chain, Paging paging);
Result<nlohmann::json> explorer_pool(const Config& config, const ExplorerChain& chain, std::string_view id);

// The object of one transaction output as the transaction view lists it.
nlohmann::json tx_output_json(const Config& config, const ExplorerChain& chain, const Hash32& txid,
                              std::uint32_t vout, const TxOut& out);

}  // namespace vove
