#pragma once
// Whether a harness runs in a network of its own: the harnesses that dial or
// relay must reach nothing outside this machine.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vove::fuzz {

// Whether the process is in a network of its own, holding the loopback
// interface alone (brought up here, as a new namespace starts with it down).
// Elsewhere a "testnet" configuration would dial the real built-in seeds.
inline bool in_own_network() {
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) return false;
    bool only_loopback = true;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n)
        if (std::string_view(n->if_name) != "lo") only_loopback = false;
    ::if_freenameindex(names);
    if (!only_loopback) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up && (request.ifr_flags & IFF_UP) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// For a harness that dials: ends the process, as a harness that cannot run
// does, unless it is in a network of its own.
inline void require_own_network() {
    if (in_own_network()) return;
    std::fputs("fuzz: no network namespace of its own (run it under `unshare -rn`): a testnet configuration "
               "would dial the real built-in seeds\n",
               stderr);
    std::exit(2);
}

}  // namespace vove::fuzz
