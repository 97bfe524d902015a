#pragma once
// Payment recipients: an address of the configured network, or a registered
// ".zav" name that resolves to one.

#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "util/error.h"

namespace vove {

// The text is trimmed. A text ending in ".zav" (any case) is a name: it is
// canonicalised (validate_zns_name's errors) and looked up in the chain's
// name registry, "ZNS name not found: {}" (the trimmed text) when
// unregistered; the name's address is then parsed like any other text. Other
// texts go through parse_network_address against `network.address_prefix`.
Result<Address> resolve_recipient(const Config& config, const ChainState& chain,
                                  std::string_view text);

}  // namespace vove
