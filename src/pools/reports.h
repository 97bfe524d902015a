#pragma once
// What the pool reports show of a pool: one JSON object per pool, shared by
// the `pool-list` / `pool-info` commands and the explorer's pool views, and
// the scores of a pool's miners. Both read the registry and the share counts
// of the next block's window from the chain's fold, never a rescan.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "pools/registry.h"
#include "pools/shares.h"
#include "util/error.h"

namespace vove {

// The pool object: active_miners, capacity_slots, commission_bps,
// commission_percent, create_txid, created_height, manager_address, name,
// open_slots, pool_id, recent_shares, total_paid_atoms, total_paid_zav.
// `window` is the share window of the next block.
nlohmann::json pool_to_json(const ShareWindow& window, const PoolRecord& pool);

// The pool's miners with shares in `window`: [{"address", "shares"}], most
// shares first, ties by address in byte order.
nlohmann::json pool_scores_json(const ShareWindow& window, const Hash32& pool_id);

// Basis points as a percentage with two decimals: 250 gives "2.50".
std::string commission_percent_text(std::uint16_t bps);

// Compact bits text as "0x" and eight lower-case hex digits ("0x1F00FFFF"
// and "0x1f00ffff" both give "0x1f00ffff", "65535" gives "0x0000ffff"), or
// the parser's error.
Result<std::string> normalize_hex_bits(std::string_view text);
// pools.share_target_bits as the reports show it: normalized, or as
// configured when it does not parse.
std::string share_target_text(const ChainParams& params);

// The registry of the chain's fold without a copy, or the error its replay
// met.
Result<const PoolRegistry*> folded_pool_registry(const FeatureState& features);

}  // namespace vove
