// LAN discovery datagrams as received, one a line, from several senders:
// the input and each line through decode_lan_beacon, what reads is JSON and
// writes back on one line to an equal record; then all of them, in order, through the node's handling of a
// received datagram (take_lan_datagram) into one peer book and registry.
//
// A line may start with a flood: `@<kind><d> ` then a beacon, which sends it
// 2^d times (d 1-9; at most 320 copies an input). The copies of `h` and `n`
// fill the book: new listen addresses on one host (`h`: new ports) or in
// one /16 (`n`: new hosts), the node ids of the copies one of kFewOfAKind;
// the copies of `w` fill the registry: each a node id of its own, the
// listen addresses one of kFewOfAKind, each in a /16 of its own. Line i
// comes from 127.(i % 4 + 1).0.1, a copy of a flood from a sender of its
// own. The node's book and registry cost each datagram a pass over what
// they hold: an input stops taking datagrams once the sum passes kMaxWork,
// so it stays within seconds even on a loaded machine.
//
// Afterwards the book keeps its bounds (peer_bounds.h), of them at most 64
// addresses that beacons from one /16 alone named, the registry holds at
// most 256 records, and neither holds a peer no accepted beacon named.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixture_chain.h"
#include "json_support.h"
#include "line_script.h"
#include "peer_bounds.h"
#include "peers/lan_discovery.h"
#include "peers/peer_address.h"
#include "peers/peer_registry.h"
#include "regtest_config.h"

namespace vove::fuzz {
namespace {

constexpr unsigned kMaxFloodPower = 9;
// Copies an input may send in all: past the registry's 256 records and a
// /16's 250 addresses. Every datagram counts the whole book again, so a
// flood past the book's 1,000 would cost seconds of an input.
constexpr std::size_t kMaxFloodCopies = 320;
// What the floods that fill the book vary of the ids, and the flood that
// fills the registry of the addresses: one filling both would cost as much
// as two.
constexpr std::size_t kFewOfAKind = 8;
// Addresses of the book and records of the registry passed over, summed
// over an input's datagrams: room for one /16 past its 250 addresses, or
// for a registry past its 256 records (either some 33,000), not for more.
// Such an input takes about 2 s under the sanitizers at load 27.
constexpr std::size_t kMaxWork = 36000;

struct Harness {
    Config config;
    LanIdentity us;
    LanDiscoveryBeacon honest;  // a beacon the node takes
};

const Harness& harness() {
    static const Harness h = [] {
        Harness made;
        made.config = shipped_regtest_config();
        made.config.network.name = "regtest-lan";
        made.config.p2p.bind = "127.0.0.1:19444";
        made.config.p2p.bootnodes = {};
        made.us = LanIdentity{"00000000000000000000000000000001", fixture_hash_hex(fixture_genesis(made.config))};
        made.honest = LanDiscoveryBeacon{std::string(kLanBeaconMarker), kLanBeaconProtocol, made.config.network.name,
                                         made.config.network.magic, made.us.genesis_hash, "10.77.0.1:19444",
                                         "0123456789abcdef0123", "", 3, std::string(64, 'e'),
                                         std::string(kLanBeaconUserAgent)};
        return made;
    }();
    return h;
}

platform::SocketAddress sender(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    platform::SocketAddress from;
    from.ip.bytes[0] = 127;
    from.ip.bytes[1] = static_cast<std::uint8_t>(a);
    from.ip.bytes[2] = static_cast<std::uint8_t>(b);
    from.ip.bytes[3] = static_cast<std::uint8_t>(c);
    from.port = 19445;
    return from;
}

// A flood line's prefix: its kind and the copies it asks for.
struct Flood {
    char kind = 0;
    std::size_t copies = 1;
};

std::optional<Flood> flood_of(std::string_view line) {
    if (line.size() < 4 || line[0] != '@' || (line[1] != 'h' && line[1] != 'n' && line[1] != 'w')) return std::nullopt;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space < 3 || space > 4) return std::nullopt;
    unsigned d = 0;
    for (std::size_t i = 2; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        d = d * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (d < 1 || d > kMaxFloodPower) return std::nullopt;
    return Flood{line[1], std::size_t{1} << d};
}

// Copy `k` of a flood's beacon: its node id, and a listen address of the
// flood's kind.
LanDiscoveryBeacon copy_of(LanDiscoveryBeacon beacon, char kind, std::size_t k) {
    beacon.node_id += "-" + std::to_string(kind == 'w' ? k : k % kFewOfAKind);
    const auto a = static_cast<std::uint32_t>(kind == 'w' ? k % kFewOfAKind : k);
    std::string host;
    std::uint32_t port = 20000 + a;
    if (kind == 'h') host = "10.77.0.1";
    else if (kind == 'n') host = "10.77." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1), port = 19444;
    else host = "10." + std::to_string(a % 250) + "." + std::to_string(a / 250) + ".1", port = 19444;
    beacon.listen_addr = host + ":" + std::to_string(port);
    return beacon;
}

// A datagram's beacon, when it reads: JSON that writes back on one line to
// an equal record.
std::optional<LanDiscoveryBeacon> read_beacon(std::string_view datagram) {
    auto beacon = decode_lan_beacon(datagram);
    if (!beacon) return beacon;
    check_is_json(datagram);
    const std::string text = encode_lan_beacon(*beacon);
    check(text.find('\n') == std::string::npos, "a beacon is written with a line feed");
    check(decode_lan_beacon(text) == beacon, "beacon round trip changes the record");
    return beacon;
}

}  // namespace

void run_one(std::string_view input) {
    const Harness& h = harness();
    SharedPeerBook book;
    SharedPeerRegistry registry;
    std::set<std::string> named_addrs, named_ids;  // what accepted beacons named
    TellerWatch tellers;                           // by the sender's /16
    std::size_t work = 0;                          // addresses and records passed over
    const auto take = [&](std::string_view bytes, const platform::SocketAddress& from) {
        work += named_addrs.size() + named_ids.size() + 1;
        if (const auto beacon = decode_lan_beacon(bytes))
            if (const auto listen = accept_beacon(h.config, h.us, *beacon)) {
                named_addrs.insert(*listen);
                named_ids.insert(beacon->node_id);
                tellers.told(*listen, from.ip.bytes[1]);
            }
        take_lan_datagram(h.config, h.us, book, registry, bytes, from);
    };

    // The whole input as one datagram too: a beacon may hold line feeds
    // between its tokens.
    if (read_beacon(input)) accepted();
    std::uint32_t line_no = 0;
    std::size_t copies_left = kMaxFloodCopies;
    for (std::string line : lines_of(input)) {
        if (line.ends_with('\n')) line.pop_back();
        const std::optional<Flood> flood = flood_of(line);
        const std::string_view datagram = flood ? std::string_view(line).substr(line.find(' ') + 1) : line;
        const auto beacon = read_beacon(datagram);
        if (flood && beacon) {
            const std::size_t copies = std::min(flood->copies, copies_left);
            copies_left -= copies;
            for (std::size_t k = 0; k < copies && work <= kMaxWork; ++k)
                take(encode_lan_beacon(copy_of(*beacon, flood->kind, k)),
                     sender(line_no % 4 + 1, static_cast<std::uint32_t>(k / 250 + 1), static_cast<std::uint32_t>(k % 250 + 1)));
        } else if (work <= kMaxWork) {
            take(datagram, sender(line_no % 4 + 1, 0, 1));
        }
        ++line_no;
    }

    const PeerAddrSet held = [&] {
        const std::lock_guard lock(book.mutex);
        return book.peers;
    }();
    check_book(h.config, held);
    check_tellers(h.config, held, tellers);
    for (const std::string& addr : held) check(named_addrs.contains(addr), "the peer book holds an address no beacon named");
    const std::vector<P2PObservedPeer> records = registry.records();
    check(records.size() <= kRegistryCap, "the peer registry holds more than 256 records");
    const std::uint64_t now = registry_now();
    for (const P2PObservedPeer& record : records) {
        check(named_ids.contains(record.node_id) && record.role == kLanRole,
              "the peer registry holds a peer no beacon named");
        check(record.last_seen_unix <= now, "a peer registry record is dated after now");
    }
}

// Half the time the JSON edit of one line; else a line spliced in: the
// node's own kind of beacon, alone or as a flood.
bool custom_mutate(std::string& input, std::uint64_t random) {
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<std::string> lines = lines_of(input);
    if (!lines.empty() && pick(2) == 0) {
        std::string& line = lines[pick(lines.size())];
        const bool fed = line.ends_with('\n');
        if (fed) line.pop_back();
        const std::size_t body = flood_of(line) ? line.find(' ') + 1 : 0;
        std::string datagram = line.substr(body);
        if (!mutate_json_document(datagram, rng())) return false;
        line = line.substr(0, body) + datagram + (fed ? "\n" : "");
    } else {
        LanDiscoveryBeacon beacon = harness().honest;
        beacon.node_id += std::to_string(pick(1000));
        std::string line;
        if (pick(2) == 0) line = std::string("@") + "hnw"[pick(3)] + std::to_string(pick(kMaxFloodPower) + 1) + " ";
        line += encode_lan_beacon(beacon) + "\n";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), line);
    }
    input = join_lines(lines);
    return true;
}

}  // namespace vove::fuzz
