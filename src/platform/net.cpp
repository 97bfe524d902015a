#include "platform/net.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/text.h"

namespace vove::platform {

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
    // inet_pton needs a terminated string; a literal is never long.
    if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string z(text);
    IpAddress ip;
    if (::inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) return ip;
    ip.is_v6 = true;
    if (::inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) return ip;
    return std::nullopt;
}

std::string format_ip(const IpAddress& ip) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ip.is_v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
    return std::string(buf);
}

Result<std::vector<SocketAddress>> resolve_host(std::string_view host, std::uint16_t port) {
    if (host.find('\0') != std::string_view::npos) return fail("host name contains a NUL byte");
    const std::string name(host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return fail(cat("failed to lookup address information: ", ::gai_strerror(rc)));
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        SocketAddress sa;
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, ai->ai_addr, sizeof in);
            std::memcpy(sa.ip.bytes.data(), &in.sin_addr, 4);
            sa.port = ntohs(in.sin_port);
        } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, ai->ai_addr, sizeof in6);
            sa.ip.is_v6 = true;
            std::memcpy(sa.ip.bytes.data(), &in6.sin6_addr, 16);
            sa.port = ntohs(in6.sin6_port);
        } else {
            continue;
        }
        out.push_back(sa);
    }
    ::freeaddrinfo(list);
    return out;
}

Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ':') {
            const auto ip = parse_ip_literal(text.substr(1, close - 1));
            const auto port = parse_unsigned<std::uint16_t>(text.substr(close + 2));
            if (ip && ip->is_v6 && port) return std::vector<SocketAddress>{{*ip, *port}};
        }
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address");
    const auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1));
    if (!port) return fail("invalid port value");
    const std::string_view host = text.substr(0, colon);
    if (const auto ip = parse_ip_literal(host); ip && !ip->is_v6)
        return std::vector<SocketAddress>{{*ip, *port}};
    return resolve_host(host, *port);
}

}  // namespace vove::platform
