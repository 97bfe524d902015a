#pragma once
// The small exchanges both sides of the peer protocol share: announcing the
// tip, answering header and block requests, choosing mempool transactions for
// a peer, and the requests that find where two chains fork. Each works on a
// chain the caller loaded and changes nothing; each send returns the first
// send error, after which nothing more is sent.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "p2p/handshake.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

Status send_inv(platform::TcpStream& stream, std::span<const Block> blocks);
Status send_inv(platform::TcpStream& stream, const TipSummary& tip);

// Headers or blocks from `from` on, at most `max_count`, capped at the chain
// (an empty list when `from` is past the tip).
Status reply_headers(platform::TcpStream& stream, std::uint64_t max_count, std::span<const Block> blocks,
                     std::uint32_t from);
Status reply_chain(platform::TcpStream& stream, std::uint64_t max_count, std::span<const Block> blocks,
                   std::uint32_t from);
std::vector<IndexedHeader> headers_from(std::span<const Block> blocks, std::uint64_t max_count, std::uint32_t from);

// The mempool transactions a peer gets: those the sale relay policy passes,
// in ordering-class then txid order (stable), at most
// min(max(mempool.max_transactions, 1), 512).
std::vector<Transaction> select_mempool_for_peer(const FeatureHooks& hooks, const Config& config,
                                                 std::span<const Transaction> mempool);
// For each of `txs` (all in `mempool`), whether select_mempool_for_peer
// would hand it out. Costs the policy check of `txs` alone while the mempool
// is within the reply's cap, the whole choice when it is larger.
std::vector<bool> mempool_reply_holds(const FeatureHooks& hooks, const Config& config,
                                      std::span<const Transaction> mempool, std::span<const Transaction> txs);

// Local height + 1, then (when the peer is ahead or the tips differ) the
// local height minus 2, 4, ... 4096, stopping once a step reaches the local
// height; no duplicates.
std::vector<std::uint32_t> sync_request_heights(std::uint32_t local, std::uint32_t peer, bool tips_differ);

// GetHeaders and GetChain pairs for the first ten heights above.
Status request_fork_search(platform::TcpStream& stream, std::span<const Block> blocks, std::uint32_t peer_height,
                           std::string_view peer_tip_hash);

// After a refused or useless segment from `start`: ask again from
// local - min(4 * max(gap, 2), 8192).
Status request_resync(platform::TcpStream& stream, std::uint32_t local, std::uint32_t start);

// On a regtest network, a configured bootnode's segments are trusted.
bool is_trusted_regtest_peer(const Config& config, std::string_view addr);

}  // namespace vove
