#include "platform/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace vove::platform {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The process ends at once: this line alone may wait for
            // stderr's reader, even in the node.
            std::fputs("fatal: the operating system's random generator failed\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t random_u64() {
    std::uint8_t b[8];
    fill_random(b);
    std::uint64_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

}  // namespace vove::platform
