#pragma once
// What the explorer shows of the feature records (names, pools, infusion):
// the decoded objects of output scripts and pool shares, and the name
// registry figures. Each asks the feature's own parser or registry; a record
// kind whose feature has no parser yet decodes to null.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "explorer/chain_index.h"
#include "extensions/zns_registry.h"
#include "pools/registry.h"
#include "util/error.h"

namespace vove {

// The six decoded keys of an output object ("zns_registration",
// "pool_create", "pool_top_up", "pool_commission", "pool_rename",
// "zav_yov_infusion"), each the record's object or null.
nlohmann::json output_records_json(const Config& config, std::span<const std::uint8_t> script);

// The pool-share object of a transaction in the pool-share form, else null.
nlohmann::json pool_share_json(const Config& config, const Transaction& tx);

// Names registered to this address text, in byte order; [] when the
// registry cannot be replayed.
nlohmann::json zns_names_json(const Config& config, const ExplorerChain& chain, std::string_view address);
// Entries of the name registry; 0 when it cannot be replayed.
std::uint64_t zns_count(const Config& config, const ExplorerChain& chain);
// The record of a canonical name (none when free); `holder` keeps the
// registry the record lives in. The registry's error otherwise.
Result<const NameRecord*> find_name(const Config& config, const ExplorerChain& chain, std::string_view canonical,
                                    std::optional<NameRegistry>& holder);
// The registered name's {"name", "address", "height", "txid"}, null when the
// (valid) name is free; the name rule's or the registry's error otherwise.
Result<nlohmann::json> lookup_name_json(const Config& config, const ExplorerChain& chain, std::string_view name);

}  // namespace vove
