#pragma once
// YOV amounts as users type and read them: decimal YOV with up to 18
// fractional digits, held as u128 units.

#include <string>
#include <string_view>

#include "assets/yov_units.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// A decimal YOV amount ("1", "1.5", "1.", "+2") as units, trimmed. Messages,
// first rule broken: "invalid YOV amount", the standard unsigned parse's for
// the whole part, "invalid YOV amount" (second point), "YOV amount overflow",
// "invalid YOV fractional amount", "YOV amount overflow", "YOV amount exceeds
// total supply". Zero is accepted.
Result<u128> parse_yov_amount(std::string_view text);

// Whole YOV, then (when not whole) a point and the 18-digit fraction without
// its trailing zeros: 0, 42, 1.5, 0.000000000000000001.
std::string format_yov_amount(u128 units);

}  // namespace vove
