#pragma once
// What the explorer shows of the feature records (names, pools, infusion):
// the decoded objects of output scripts and pool shares, and the name
// registry figures. Each asks the feature's own parser or registry; a record
// kind whose feature has no parser yet decodes to null.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "assets/yov_records.h"
#include "config/config.h"
#include "explorer/chain_index.h"
#include "extensions/zns_marker.h"
#include "extensions/zns_registry.h"
#include "pools/records.h"
#include "pools/shares.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace vove {

// The records one output script carries, each decoded by its feature's
// parser whatever the heights and switches: the explorer shows a record as
// written, not whether it took effect.
struct OutputRecords {
    std::optional<ZnsRegistration> zns_registration;
    std::optional<PoolCreateAction> pool_create;
    std::optional<PoolTopUpAction> pool_top_up;
    std::optional<PoolCommissionAction> pool_commission;
    std::optional<PoolRenameAction> pool_rename;
    std::optional<InfusionAction> zav_yov_infusion;
};
OutputRecords decode_output_records(const Config& config, std::span<const std::uint8_t> script);

// The members of an output object that the records fill, each the record's
// object or null. They fall in two runs of the object's key order:
// "pool_commission", "pool_create", "pool_rename", "pool_top_up" ...
void put_pool_records(JsonWriter& w, const OutputRecords& records);
// ... and, after the output's own "vout", "zav_yov_infusion", "zns_registration".
void put_infusion_and_name_records(JsonWriter& w, const OutputRecords& records);

// The pool-share object of a transaction in the pool-share form, else null.
void write_pool_share(JsonWriter& w, const std::optional<PoolShare>& share);

// Names registered to this address text, in byte order; [] when the
// registry cannot be replayed.
void write_zns_names(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view address);
// Entries of the name registry; 0 when it cannot be replayed.
std::uint64_t zns_count(const Config& config, const ExplorerChain& chain);
// The record of a canonical name (none when free); `holder` keeps the
// registry the record lives in. The registry's error otherwise.
Result<const NameRecord*> find_name(const Config& config, const ExplorerChain& chain, std::string_view canonical,
                                    std::optional<NameRegistry>& holder);

}  // namespace vove
