// The property check, apart from the entry points: the seed writers build
// the same fixtures, whose judge and sealer check as they go.

#include "driver.h"

#include <cstdio>
#include <cstdlib>

namespace vove::fuzz {

void check(bool ok, std::string_view what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz: property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace vove::fuzz
