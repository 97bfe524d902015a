#pragma once
// Command results as pretty JSON on stdout: two-space indentation, object
// keys in ascending byte order, and a line break.

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vove {

// The writer throws on invalid UTF-8; every text is made valid before it gets
// here, but nothing may escape regardless: that becomes an error value.
Status print_json(const nlohmann::json& value);

}  // namespace vove
