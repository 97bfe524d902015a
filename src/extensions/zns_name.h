#pragma once
// The ZNS name rule: what a ".zav" name may look like and its canonical form.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vove {

// Canonical "{label}.zav": trimmed, trailing dots cut, ASCII lower-cased, one
// ".zav" suffix stripped, then a label of 1 to `max_label_chars` bytes of a-z
// and 0-9. Messages: "ZNS name is empty", "ZNS label too long; max {} chars",
// "ZNS accepts only latin letters a-z and digits 0-9" (length is checked first).
Result<std::string> validate_zns_name(std::string_view text, std::uint8_t max_label_chars);

}  // namespace vove
