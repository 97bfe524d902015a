#include "peers/lan_discovery.h"

#include <algorithm>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "peers/node_identity.h"
#include "peers/peer_address.h"
#include "peers/peer_registry.h"
#include "platform/clock.h"
#include "platform/stderr_lines.h"
#include "util/text.h"

namespace vove {

using platform::SocketAddress;

std::uint16_t lan_discovery_port(const Config& config) {
    const std::uint16_t port = config.network.default_port;
    return port == 65535 ? port : static_cast<std::uint16_t>(port + 1);
}

std::string encode_lan_beacon(const LanDiscoveryBeacon& beacon) {
    return to_json(beacon, JsonStyle::compact);
}

std::optional<LanDiscoveryBeacon> decode_lan_beacon(std::string_view datagram) {
    // Read as a whole peer line: the nesting budget covers skipped keys too.
    auto beacon = read_json<LanDiscoveryBeacon>(datagram, JsonOrigin::wire);
    if (!beacon) return std::nullopt;
    return std::move(*beacon);
}

std::optional<std::string> accept_beacon(const Config& config, const LanIdentity& us,
                                         const LanDiscoveryBeacon& beacon) {
    if (beacon.marker != kLanBeaconMarker) return std::nullopt;
    if (beacon.protocol != kLanBeaconProtocol) return std::nullopt;
    if (beacon.network != config.network.name) return std::nullopt;
    if (beacon.magic != config.network.magic) return std::nullopt;
    if (beacon.genesis_hash != us.genesis_hash) return std::nullopt;
    if (trim_ws(beacon.node_id).empty()) return std::nullopt;
    if (beacon.node_id == us.node_id) return std::nullopt;
    std::string listen = normalize_peer_addr(beacon.listen_addr);
    if (listen.empty() || is_self_addr(config, listen)) return std::nullopt;
    return listen;
}

namespace {

SocketAddress any_ipv4(std::uint16_t port) {
    SocketAddress address;
    address.port = port;
    return address;  // 0.0.0.0
}

SocketAddress limited_broadcast(std::uint16_t port) {
    SocketAddress address;
    address.ip.bytes[0] = address.ip.bytes[1] = address.ip.bytes[2] = address.ip.bytes[3] = 255;
    address.port = port;
    return address;
}

}  // namespace

Result<LanDiscovery> LanDiscovery::open(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip) {
    LanDiscovery lan(std::move(config), book, registry, std::move(tip));
    lan.port_ = lan_discovery_port(lan.config_);
    auto socket = platform::UdpSocket::bind(any_ipv4(lan.port_), platform::PortSharing::shared);
    if (!socket) return fail(socket.error().context(cat("failed to bind LAN discovery UDP port ", lan.port_)));
    lan.socket_ = std::move(*socket);
    VOVE_CHECK(lan.socket_.set_broadcast(true));
    VOVE_CHECK(lan.socket_.set_read_timeout(std::chrono::milliseconds(kLanReceiveTimeoutMs)));
    // Without an id our beacons carry none and others drop them; we still
    // learn from theirs.
    lan.us_.node_id = load_or_create_node_id(lan.config_.node.data_dir).value_or("");
    const Block genesis = VOVE_TRY(build_genesis_block(lan.config_));
    lan.us_.genesis_hash = hash_to_hex(hash_block_header(genesis.header));
    lan.next_beacon_ms_ = platform::monotonic_ms();
    return lan;
}

void LanDiscovery::send_beacon() {
    const std::optional<TipSummary> tip = tip_();
    if (!tip) return;
    std::string advertised = announced_listen_addr(config_);
    if (trim_ws(advertised).empty()) return;
    LanDiscoveryBeacon beacon{std::string(kLanBeaconMarker),
                              kLanBeaconProtocol,
                              config_.network.name,
                              config_.network.magic,
                              us_.genesis_hash,
                              std::move(advertised),
                              us_.node_id,
                              resolve_miner_address(config_).value_or(""),
                              tip->height,
                              tip->tip_hash,
                              std::string(kLanBeaconUserAgent)};
    // Best effort: the next beacon goes out two seconds later anyway.
    (void)socket_.send_to(encode_lan_beacon(beacon), limited_broadcast(port_));
}

void take_lan_datagram(const Config& config, const LanIdentity& us, SharedPeerBook& book,
                       SharedPeerRegistry& registry, std::string_view bytes, const SocketAddress& from) {
    const auto beacon = decode_lan_beacon(bytes);
    if (!beacon) return;
    const auto listen = accept_beacon(config, us, *beacon);
    if (!listen) return;
    // The book counts the address against the network that sent the beacon.
    add_peer_addr(config, book, address_group_text(from.ip), *listen);
    ObservedPeerReport report;
    report.observed_addr = platform::format_socket_address(from);
    report.node_id = beacon->node_id;
    report.listen_addr = *listen;
    report.height = beacon->height;
    report.tip_hash = beacon->tip_hash;
    report.user_agent = beacon->user_agent;
    report.role = std::string(kLanRole);
    report.miner_address = beacon->miner_address;
    // A beacon has no session: its record joins the group of no IP.
    registry.record(report, us.node_id, registry_now());
}

Status LanDiscovery::step() {
    if (platform::monotonic_ms() >= next_beacon_ms_) {
        send_beacon();
        next_beacon_ms_ = platform::monotonic_ms() + kLanBeaconIntervalMs;
    }
    // Longer datagrams arrive cut to the buffer and fail to parse.
    char buffer[kLanReceiveBufferBytes];
    auto received = socket_.recv_from(buffer, sizeof buffer);
    if (!received) {
        if (received.error().is_io(IoKind::timed_out) || received.error().is_io(IoKind::would_block)) return {};
        return fail(std::move(received).error().context("LAN discovery receive failed"));
    }
    take_lan_datagram(config_, us_, *book_, *registry_, std::string_view(buffer, received->first), received->second);
    return {};
}

Error lan_discovery_loop(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip) {
    auto lan = LanDiscovery::open(std::move(config), book, registry, std::move(tip));
    if (!lan) return std::move(lan).error();
    for (;;) {
        auto stepped = lan->step();
        if (!stepped) return std::move(stepped).error();
    }
}

void run_lan_discovery_thread(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip) {
    const Error stopped = lan_discovery_loop(std::move(config), book, registry, std::move(tip));
    // The node goes on without the LAN: its line never waits for stderr.
    platform::write_stderr_line("lan discovery stopped: " + stopped.display_chain());
}

}  // namespace vove
