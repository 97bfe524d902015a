#pragma once
// Peer address rules: the canonical text form, whether an address names this
// node, what this node advertises, its outward IP, and which IPs count as
// public. None of these fails: an unresolvable name or a refused socket call
// gives no address, empty text or false.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/net.h"

namespace vove {

// Trims white space at both ends and removes every leading "tcp://"
// (case-sensitive). Nothing else changes: no lower-casing, no default port.
std::string normalize_peer_addr(std::string_view addr);

// False for the private, loopback, link-local, shared, documentation,
// multicast and reserved ranges; IPv4-mapped IPv6 is judged as IPv6.
bool is_public_ip(const platform::IpAddress& ip);

// The local IP the system would use to reach `target` (IPv4 probe socket, no
// datagram sent). None when unspecified or loopback.
std::optional<platform::IpAddress> local_ip_toward(const platform::SocketAddress& target);

// The outward IP: toward the first bootnode that gives one, else toward a
// fixed public resolver's address.
std::optional<platform::IpAddress> discover_local_ip(const std::vector<std::string>& bootnodes);

// What this node tells peers to dial; empty for nothing. `p2p.advertise_addr`
// wins as written (normalized); otherwise `p2p.bind` as written (never
// normalized), with an unspecified bind IP replaced by the discovered one.
// On mainnet and testnet a non-public IP advertises nothing. IPv6 is written
// without brackets ("2001:db8::5:17444").
std::string advertised_listen_addr(const Config& config);

// What this node announces in its Version, its LAN beacons and its start
// banner: advertised_listen_addr, but nothing when `p2p.listener_closed` (the
// node could not open its listener) and `p2p.advertise_addr` is blank; an
// address nobody listens on would only be booked and spread by peers. The
// self test keeps advertised_listen_addr: the configured bind still names
// this node.
std::string announced_listen_addr(const Config& config);

// Whether `addr` names this node: blank text, the bind or advertised text,
// or a literal on the bind port whose IP is unspecified, loopback or the
// discovered one. Host names are never resolved for this test.
bool is_self_addr(const Config& config, std::string_view addr);

// Whether any IP that `addr` resolves to is public.
bool addr_is_dialable(std::string_view addr);

// The network an address belongs to, for spreading slots and records over
// networks: an IPv4 address by its /16 (an IPv4-mapped IPv6 address as the
// IPv4 one, loopback included, so 127.1.0.1 and 127.0.0.1 differ), an IPv6
// address by its /32. Equal keys, same group.
std::uint64_t address_group(const platform::IpAddress& ip);

// The same group as text, as the registry file keeps it: "127.4.0.0/16",
// "2001:db8::/32".
std::string address_group_text(const platform::IpAddress& ip);

// Whether `text` is a group as address_group_text writes it: what a file
// says told an address is taken only in that form, as a session gives it.
bool is_address_group_text(std::string_view text);

// The group of a literal socket address ("1.2.3.4:80", "[::1]:80"); empty
// text for anything else (a host name is never resolved for it).
std::string address_group_text_of(std::string_view addr);

// The host of an address: the IP of a literal socket address in its
// canonical text ("[::1]:80" and "::1:80" give "::1"), else the text before
// the port (a host name, never resolved); empty for blank text.
std::string peer_addr_host(std::string_view addr);

// Where a peer that connected to us can be dialled back, from the remote
// socket address of its session ("1.2.3.4:51234", "[::1]:51234") and the
// listening address its Version announced. The session's source port is
// the peer's ephemeral one and is never the answer: an announced host that
// is the remote host or a wildcard (0.0.0.0, ::) gives the remote host with
// the announced port; another host is taken as announced; a blank
// announcement or one without a valid port gives empty text (nothing).
std::string inbound_peer_dial_addr(std::string_view remote, std::string_view announced);

// The self test for a whole list: the advertised address and the discovered
// IP are worked out once (the IP only when an entry needs it), instead of
// once per entry.
class SelfAddrContext {
public:
    explicit SelfAddrContext(const Config& config);
    bool is_self(std::string_view addr) const;
    const std::string& advertised() const { return advertised_; }

private:
    const Config& config_;
    std::string bind_;
    std::string advertised_;
    mutable bool discovered_known_ = false;
    mutable std::optional<platform::IpAddress> discovered_;
};

}  // namespace vove
