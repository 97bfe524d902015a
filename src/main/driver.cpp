#include "main/driver.h"

#include <cstdio>

namespace vove {

int run_main(int, char**) {
    std::fputs("error: the command driver is not built yet\n", stderr);
    return 1;
}

}  // namespace vove
