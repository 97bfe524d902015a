#pragma once
// Name lookups over the fold of a chain: a name's record, the names of an
// owner, and payment recipients (an address of the configured network, or a
// registered ".zav" name that resolves to one). Each is a map lookup, never a
// walk over the blocks.

#include <optional>
#include <string_view>
#include <vector>

#include "config/chain_params.h"
#include "extensions/zns_registry.h"
#include "ledger/address.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"

namespace vove {

// The registry of the chain whose fold is `features` (reserved names included).
Result<NameRegistry> zns_registry_at(const ChainParams& params, const FeatureState& features);

// The record of the name, registered or reserved; the name rule's errors.
Result<std::optional<NameRecord>> lookup_zns_name(const ChainParams& params,
                                                  const FeatureState& features,
                                                  std::string_view text);

// The records whose owner text is `address` byte for byte, sorted by name.
Result<std::vector<NameRecord>> zns_names_for_address(const ChainParams& params,
                                                      const FeatureState& features,
                                                      std::string_view address);

// The text is trimmed. A text ending in ".zav" (any case) is a name: the name
// rule's errors, then "ZNS name not found: {}" (the trimmed text as typed);
// the owner text is then parsed against `network.address_prefix`. Any other
// text is parsed as an address of that prefix and never looks at names.
Result<Address> resolve_recipient(const ChainParams& params, const FeatureState& features,
                                  std::string_view text);

}  // namespace vove
