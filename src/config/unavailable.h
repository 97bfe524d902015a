#pragma once
// The error of a command whose subsystem is not part of this build yet. A
// handler in that state fails clearly instead of pretending to succeed.

#include <string_view>

#include "util/error.h"
#include "util/text.h"

namespace vove {

inline std::unexpected<Error> command_not_available(std::string_view word) {
    return fail(cat("command ", word, " is not available in this build"));
}

}  // namespace vove
