#pragma once
// Network addresses and host-name resolution over the system resolver.
// Only this layer talks to the socket API; the rest of the program sees
// plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vove::platform {

// An IPv4 or IPv6 address with its family. IPv4 uses the first four bytes.
struct IpAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
};

// Parses an IP literal: dotted-quad IPv4 or standard IPv6 text (no brackets,
// no zone). None for anything else, including host names.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// The standard text form: "10.0.0.1", "2001:db8::5".
std::string format_ip(const IpAddress& ip);

// Resolves a host name or IP literal (no brackets) through the system
// resolver, both families, with the given port. The resolver's failure text
// is the error; an answer without addresses is an empty list.
Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port);

// Resolves "host:port" text: a literal socket address ("1.2.3.4:80",
// "[::1]:80") is taken as it is; otherwise the text is split at its last
// colon and the host resolved. Messages: "invalid socket address" (no
// colon), "invalid port value", and the resolver's.
Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text);

}  // namespace vove::platform
