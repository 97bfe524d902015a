#pragma once
// The ZNS name rule: what a ".zav" name may look like, its canonical form
// and its price.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/chain_params.h"
#include "util/error.h"

namespace vove {

// Canonical "{label}.zav": trimmed, trailing dots cut, ASCII lower-cased, one
// ".zav" suffix stripped, then a label of 1 to `max_label_chars` bytes of a-z
// and 0-9. Messages: "ZNS name is empty", "ZNS label too long; max {} chars",
// "ZNS accepts only latin letters a-z and digits 0-9" (length is checked first).
Result<std::string> validate_zns_name(std::string_view text, std::uint8_t max_label_chars);

// What registering the name costs in atoms: short labels cost more. With
// t = max_label_chars - label length + 1, the price is
// base_registration_atoms + (t * price_coefficient_atoms) * t.
// validate_zns_name's errors, then "ZNS price overflow".
Result<std::uint64_t> zns_price(const ZnsSettings& zns, std::string_view name);

}  // namespace vove
