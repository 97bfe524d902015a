#pragma once
// The bounds the node keeps its peer book and registry to, written here
// rather than taken from its constants, so that a changed constant shows;
// checked by every harness whose input reaches the book or the registry.
// Who told the node each address is worked out here from what the harness
// sent, not read from the node.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
#include "driver.h"

namespace vove::fuzz {

inline constexpr std::size_t kRegistryCap = 256;
inline constexpr std::size_t kBookLearnedCap = 1000;
inline constexpr std::size_t kBookPerHostCap = 32;
inline constexpr std::size_t kBookPerNetworkCap = 250;
inline constexpr std::size_t kBookPerTellerCap = 64;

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

// Which of the harness's sender groups (numbers of its own, one per /16 it
// sends from) told the node of each address. What is noted may be more
// than the node took (a line it never read, an address past what one
// message may carry): a tell too many only makes an address ambiguous.
class TellerWatch {
public:
    // `addr` as sent, and as the node writes it in its book.
    void told(std::string_view addr, int group) {
        by_addr_[std::string(addr)].insert(group);
        by_addr_[normalize_peer_addr(addr)].insert(group);
    }
    // A session from `host`: the node may file the port it announces on
    // that host, so every address there counts as told by its group.
    void spoke_from(std::string_view host, int group) { by_host_[std::string(host)].insert(group); }

    // The one group that told of `addr`; none when no group or several did.
    // The node files an address under the first teller that got it in,
    // which the harness cannot tell apart when sessions run at once.
    std::optional<int> teller_of(const std::string& addr) const {
        std::set<int> groups;
        if (const auto it = by_addr_.find(addr); it != by_addr_.end()) groups = it->second;
        if (const auto it = by_host_.find(std::string(host_of(addr))); it != by_host_.end())
            groups.insert(it->second.begin(), it->second.end());
        if (groups.size() != 1) return std::nullopt;
        return *groups.begin();
    }

private:
    std::map<std::string, std::set<int>> by_addr_;
    std::map<std::string, std::set<int>> by_host_;
};

// The learned addresses of `book` (every input starts from an empty book;
// the seeds aside) that one group alone told: at most 64 of one group. An
// address two groups told may sit under either, so it counts for none.
// `failure`: what a count past the bound reports.
template <typename Addrs>
void check_tellers(const Config& config, const Addrs& book, const TellerWatch& watch,
                   const char* failure = "the peer book holds more than 64 addresses one network told") {
    const std::vector<std::string> seeds = configured_seed_peers(config);
    std::map<int, std::size_t> counted;
    for (const std::string& addr : book) {
        if (std::ranges::find(seeds, addr) != seeds.end()) continue;
        if (const auto group = watch.teller_of(addr)) check(++counted[*group] <= kBookPerTellerCap, failure);
    }
}

}  // namespace vove::fuzz
