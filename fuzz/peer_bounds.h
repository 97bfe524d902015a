#pragma once
// The bounds the node keeps its peer book and registry to, written here
// rather than taken from its constants, so that a changed constant shows;
// checked by every harness whose input reaches the book or the registry.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "driver.h"

namespace vove::fuzz {

inline constexpr std::size_t kRegistryCap = 256;
inline constexpr std::size_t kBookLearnedCap = 1000;
inline constexpr std::size_t kBookPerHostCap = 32;
inline constexpr std::size_t kBookPerNetworkCap = 250;

// The host of an address text ("a.b.c.d:port", "[v6]:port", "name:port").
inline std::string_view host_of(std::string_view addr) {
    const auto colon = addr.rfind(':');
    return colon == std::string_view::npos ? addr : addr.substr(0, colon);
}

// The /16 of a dotted IPv4 host ("a.b"); none for any other host.
inline std::optional<std::string> ipv4_network_of(std::string_view host) {
    if (host.empty() || host.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::ranges::count(host, '.') != 3)
        return std::nullopt;
    return std::string(host.substr(0, host.find('.', host.find('.') + 1)));
}

// The learned addresses (the configured seeds aside): at most 1,000, 32 of
// one host and 250 of one /16.
template <typename Addrs>
void check_book(const Config& config, const Addrs& book) {
    std::size_t learned = 0;
    std::map<std::string, std::size_t> per_host, per_network;
    for (const std::string& addr : book) {
        if (std::ranges::find(config.p2p.bootnodes, addr) != config.p2p.bootnodes.end()) continue;
        ++learned;
        const std::string_view host = host_of(addr);
        check(++per_host[std::string(host)] <= kBookPerHostCap, "the peer book holds more than 32 addresses of one host");
        if (const auto network = ipv4_network_of(host))
            check(++per_network[*network] <= kBookPerNetworkCap,
                  "the peer book holds more than 250 addresses of one /16");
    }
    check(learned <= kBookLearnedCap, "the peer book holds more than 1,000 learned addresses");
}

}  // namespace vove::fuzz
