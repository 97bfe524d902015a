#pragma once
// LAN discovery of the "regtest-lan" network: every node broadcasts a beacon
// about every two seconds on UDP port `network.default_port` + 1 and listens
// on the same port; a beacon of the same chain from another node puts the
// sender's listen address into the node's peer book (the node's main loop
// dials it) and the sender into its observed-peer registry as "auto-lan",
// both in memory (the node writes the files). The thread
// opens no TCP connection of its own.
//
// Several nodes on one host share the port (SO_REUSEADDR); a socket that
// holds it without sharing makes the bind fail, which ends the thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "util/error.h"
#include "util/json_reader.h"

namespace vove {

inline constexpr std::string_view kLanBeaconMarker = "zav-lan-discovery-v1";
inline constexpr std::uint32_t kLanBeaconProtocol = 2;
inline constexpr std::string_view kLanBeaconUserAgent = "/ZAV Core:1.7.7/";
inline constexpr std::string_view kLanRole = "auto-lan";
// Beacon spacing, the receive timeout and the receive buffer.
inline constexpr std::uint64_t kLanBeaconIntervalMs = 2000;
inline constexpr std::uint64_t kLanReceiveTimeoutMs = 650;
inline constexpr std::size_t kLanReceiveBufferBytes = 8192;

// One datagram: a compact JSON object with these keys in this order, no
// trailing line feed.
struct LanDiscoveryBeacon {
    std::string marker;
    std::uint32_t protocol = 0;
    std::string network;
    std::string magic;
    std::string genesis_hash;
    std::string listen_addr;
    std::string node_id;
    std::string miner_address;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string user_agent;
    bool operator==(const LanDiscoveryBeacon&) const = default;
};

template <>
struct JsonRecord<LanDiscoveryBeacon> {
    static constexpr std::string_view name = "LanDiscoveryBeacon";
    static constexpr std::array fields{json_field<&LanDiscoveryBeacon::marker>("marker"),
                                       json_field<&LanDiscoveryBeacon::protocol>("protocol"),
                                       json_field<&LanDiscoveryBeacon::network>("network"),
                                       json_field<&LanDiscoveryBeacon::magic>("magic"),
                                       json_field<&LanDiscoveryBeacon::genesis_hash>("genesis_hash"),
                                       json_field<&LanDiscoveryBeacon::listen_addr>("listen_addr"),
                                       json_field<&LanDiscoveryBeacon::node_id>("node_id"),
                                       json_field<&LanDiscoveryBeacon::miner_address>("miner_address"),
                                       json_field<&LanDiscoveryBeacon::height>("height"),
                                       json_field<&LanDiscoveryBeacon::tip_hash>("tip_hash"),
                                       json_field<&LanDiscoveryBeacon::user_agent>("user_agent")};
};

// The beacon port: the default port plus one, staying at 65535.
std::uint16_t lan_discovery_port(const Config& config);

std::string encode_lan_beacon(const LanDiscoveryBeacon& beacon);
// None for anything unreadable: not JSON, a missing or repeated key, a wrong
// type, anything but white space after the object. Unknown keys are skipped.
std::optional<LanDiscoveryBeacon> decode_lan_beacon(std::string_view datagram);

// Who we are to a beacon: computed once when the thread starts.
struct LanIdentity {
    std::string node_id;       // empty when it could not be read or created
    std::string genesis_hash;  // 64 lowercase hex digits
};

// Whether a beacon comes from another node of our chain; its normalized
// listen address when it does. The tests, in order: marker, protocol,
// network name, magic, genesis hash, a non-blank node id, a node id other
// than ours, a non-empty listen address, an address that is not our own.
std::optional<std::string> accept_beacon(const Config& config, const LanIdentity& us,
                                         const LanDiscoveryBeacon& beacon);

// What one received datagram does: a beacon that accept_beacon takes puts
// its listen address into `book` and its sender into `registry` as
// "auto-lan", with `from` as the observed address; anything else is dropped.
void take_lan_datagram(const Config& config, const LanIdentity& us, SharedPeerBook& book,
                       SharedPeerRegistry& registry, std::string_view bytes, const platform::SocketAddress& from);

// Our chain's tip for the beacon. The node copies its tip summary under its
// chain lock and does nothing else there: the advertised address (bootnode
// lookups, UDP probes) and the identity file are read after the lock is
// released. None skips this beacon (the chain lock was poisoned).
using LanTipSource = std::function<std::optional<TipSummary>()>;

// The discovery thread's state: its socket, identity and beacon deadline.
class LanDiscovery {
public:
    // Binds 0.0.0.0 on the beacon port (shared), enables broadcast, sets the
    // 650 ms receive timeout, reads the node id (empty on failure) and builds
    // the genesis hash. Errors: "failed to bind LAN discovery UDP port {}"
    // with the system's error as cause; the socket options' own errors; the
    // genesis block's.
    static Result<LanDiscovery> open(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip);

    // One pass: the beacon when it is due, then one receive of at most
    // 650 ms and the handling of what came. Only a receive error other than a
    // time-out fails: "LAN discovery receive failed" with the system's error.
    Status step();

    std::uint16_t port() const { return port_; }
    const LanIdentity& identity() const { return us_; }

private:
    LanDiscovery(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip)
        : config_(std::move(config)), book_(&book), registry_(&registry), tip_(std::move(tip)) {}
    void send_beacon();

    Config config_;
    SharedPeerBook* book_;
    SharedPeerRegistry* registry_;
    LanTipSource tip_;
    platform::UdpSocket socket_;
    std::uint16_t port_ = 0;
    LanIdentity us_;
    std::uint64_t next_beacon_ms_ = 0;
};

// The thread body: opens and steps until the first fatal error, which it
// returns; it never ends otherwise.
Error lan_discovery_loop(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip);

// What the node runs on its LAN thread: the loop, then one stderr line
// "lan discovery stopped: {error with its causes}". The node goes on without.
void run_lan_discovery_thread(Config config, SharedPeerBook& book, SharedPeerRegistry& registry, LanTipSource tip);

}  // namespace vove
