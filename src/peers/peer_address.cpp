#include "peers/peer_address.h"

#include <algorithm>

#include "config/config.h"
#include "util/text.h"

namespace vove {

namespace {

using platform::IpAddress;
using platform::SocketAddress;

// Only the routing table matters: no datagram goes to this address.
constexpr std::string_view kFallbackProbeTarget = "1.1.1.1:80";

bool is_unspecified(const IpAddress& ip) {
    const std::size_t n = ip.is_v6 ? 16 : 4;
    for (std::size_t i = 0; i < n; ++i)
        if (ip.bytes[i] != 0) return false;
    return true;
}

bool is_loopback(const IpAddress& ip) {
    if (!ip.is_v6) return ip.bytes[0] == 127;
    for (std::size_t i = 0; i < 15; ++i)
        if (ip.bytes[i] != 0) return false;
    return ip.bytes[15] == 1;
}

bool is_unspecified_or_loopback(const IpAddress& ip) { return is_unspecified(ip) || is_loopback(ip); }

bool is_strict_network(const Config& config) {
    return is_public_network(config.network_kind());
}

std::optional<IpAddress> probe_first(std::string_view address, bool every_address) {
    auto resolved = platform::resolve_socket_address(address);
    if (!resolved) return std::nullopt;
    for (const SocketAddress& target : *resolved) {
        if (auto ip = local_ip_toward(target)) return ip;
        if (!every_address) break;
    }
    return std::nullopt;
}

}  // namespace

std::string normalize_peer_addr(std::string_view addr) {
    constexpr std::string_view kScheme = "tcp://";
    std::string_view rest = trim_ws(addr);
    while (rest.starts_with(kScheme)) rest.remove_prefix(kScheme.size());
    return std::string(rest);
}

bool is_public_ip(const IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.is_v6) {
        if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
        if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return false;
        if (b[0] == 169 && b[1] == 254) return false;
        if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
        if (b[0] == 192 && b[1] == 0 && b[2] == 2) return false;
        if (b[0] == 192 && b[1] == 168) return false;
        if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;
        if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;
        return true;
    }
    if (is_unspecified(ip) || is_loopback(ip)) return false;
    const unsigned first = (unsigned{b[0]} << 8) | b[1];
    if ((first & 0xfe00u) == 0xfc00u) return false;
    if ((first & 0xffc0u) == 0xfe80u) return false;
    return true;
}

std::optional<IpAddress> local_ip_toward(const SocketAddress& target) {
    auto probe = platform::UdpSocket::bind(*platform::parse_socket_address_literal("0.0.0.0:0"));
    if (!probe) return std::nullopt;
    // A refused connect leaves the socket unbound to a route; its local
    // address is then unspecified and gives none below.
    (void)probe->connect(target);
    const auto local = probe->local_address();
    if (!local || is_unspecified_or_loopback(local->ip)) return std::nullopt;
    return local->ip;
}

std::optional<IpAddress> discover_local_ip(const std::vector<std::string>& bootnodes) {
    for (const std::string& bootnode : bootnodes)
        if (auto ip = probe_first(normalize_peer_addr(bootnode), true)) return ip;
    return probe_first(kFallbackProbeTarget, false);
}

namespace {

// The advertised address, with the discovery step supplied by the caller so
// that a list check can share one discovery.
template <class Discover>
std::string advertised_with(const Config& config, Discover&& discover) {
    std::string advertise = normalize_peer_addr(config.p2p.advertise_addr);
    if (!advertise.empty()) return advertise;
    const auto bind = platform::parse_socket_address_literal(config.p2p.bind);
    if (!bind || is_loopback(bind->ip)) return {};
    if (!is_unspecified(bind->ip)) {
        if (is_strict_network(config) && !is_public_ip(bind->ip)) return {};
        return config.p2p.bind;
    }
    const std::optional<IpAddress> ip = discover();
    if (!ip || (is_strict_network(config) && !is_public_ip(*ip))) return {};
    return cat(platform::format_ip(*ip), ":", bind->port);
}

}  // namespace

std::string advertised_listen_addr(const Config& config) {
    return advertised_with(config, [&] { return discover_local_ip(config.p2p.bootnodes); });
}

std::string announced_listen_addr(const Config& config) {
    if (config.p2p.listener_closed && normalize_peer_addr(config.p2p.advertise_addr).empty()) return {};
    return advertised_listen_addr(config);
}

SelfAddrContext::SelfAddrContext(const Config& config)
    : config_(config), bind_(normalize_peer_addr(config.p2p.bind)) {
    advertised_ = advertised_with(config, [&] {
        discovered_ = discover_local_ip(config.p2p.bootnodes);
        discovered_known_ = true;
        return discovered_;
    });
}

bool SelfAddrContext::is_self(std::string_view addr) const {
    const std::string n = normalize_peer_addr(addr);
    if (n.empty() || n == bind_) return true;
    if (!advertised_.empty() && n == normalize_peer_addr(advertised_)) return true;
    const auto literal = platform::parse_socket_address_literal(n);
    if (!literal) return false;
    const auto bind = platform::parse_socket_address_literal(bind_);
    if (!bind || bind->port != literal->port) return false;
    if (is_unspecified_or_loopback(literal->ip)) return true;
    if (!discovered_known_) {
        discovered_ = discover_local_ip(config_.p2p.bootnodes);
        discovered_known_ = true;
    }
    return discovered_ && *discovered_ == literal->ip;
}

bool is_self_addr(const Config& config, std::string_view addr) { return SelfAddrContext(config).is_self(addr); }

bool addr_is_dialable(std::string_view addr) {
    const std::string n = normalize_peer_addr(addr);
    if (trim_ws(n).empty()) return false;
    auto resolved = platform::resolve_socket_address(n);
    if (!resolved) return false;
    for (const SocketAddress& a : *resolved)
        if (is_public_ip(a.ip)) return true;
    return false;
}

std::string inbound_peer_dial_addr(std::string_view remote, std::string_view announced) {
    const std::string listen = normalize_peer_addr(announced);
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return {};
    const auto port = parse_unsigned<std::uint16_t>(std::string_view(listen).substr(colon + 1));
    if (!port || *port == 0) return {};
    std::string_view host = std::string_view(listen).substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto from = platform::parse_socket_address_literal(normalize_peer_addr(remote));
    const auto ip = platform::parse_ip_literal(host);
    // A name, or a host the peer says it listens on elsewhere, stands as announced.
    if (!from || !ip || (!is_unspecified(*ip) && !(*ip == from->ip))) return listen;
    return platform::format_socket_address(SocketAddress{from->ip, *port});
}

std::uint64_t address_group(const IpAddress& ip) {
    const auto& b = ip.bytes;
    const bool mapped = ip.is_v6 && std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                        b[10] == 0xff && b[11] == 0xff;
    // The family sits above the prefix bits, so no IPv4 group equals an
    // IPv6 one.
    if (!ip.is_v6) return (std::uint64_t{4} << 32) | (std::uint64_t{b[0]} << 8) | b[1];
    if (mapped) return (std::uint64_t{4} << 32) | (std::uint64_t{b[12]} << 8) | b[13];
    return (std::uint64_t{6} << 32) | (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) |
           (std::uint64_t{b[2]} << 8) | b[3];
}

std::string address_group_text(const IpAddress& ip) {
    // Written back from the key, so the text and the key never disagree.
    const std::uint64_t group = address_group(ip);
    IpAddress prefix;
    prefix.is_v6 = (group >> 32) == 6;
    if (prefix.is_v6) {
        for (int i = 0; i < 4; ++i) prefix.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(group >> (24 - 8 * i));
        return platform::format_ip(prefix) + "/32";
    }
    prefix.bytes[0] = static_cast<std::uint8_t>(group >> 8);
    prefix.bytes[1] = static_cast<std::uint8_t>(group);
    return platform::format_ip(prefix) + "/16";
}

bool is_address_group_text(std::string_view text) {
    // Longer than any group's text ("ffff:ffff::/32"): not parsed at all.
    if (text.size() > 64) return false;
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return false;
    const auto ip = platform::parse_ip_literal(text.substr(0, slash));
    return ip && address_group_text(*ip) == text;
}

std::string address_group_text_of(std::string_view addr) {
    const auto literal = platform::parse_socket_address_literal(normalize_peer_addr(addr));
    return literal ? address_group_text(literal->ip) : std::string();
}

std::string peer_addr_host(std::string_view addr) {
    const std::string text = normalize_peer_addr(addr);
    if (const auto literal = platform::parse_socket_address_literal(text)) return platform::format_ip(literal->ip);
    std::string_view host = text;
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

}  // namespace vove
