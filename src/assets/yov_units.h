#pragma once
// YOV quantities: unsigned 128-bit counts of units, 10^18 units to one YOV.

#include <cstdint>
#include <string_view>

#include "config/units.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// A bare decimal unit count (configuration values, bond and sale sizes):
// trimmed, one optional leading "+". Empty or negative text fails with
// "invalid YOV units"; otherwise the standard unsigned parse's messages.
Result<u128> parse_yov_units(std::string_view text);

}  // namespace vove
