// The two peer files as bytes vove did not write: the input is both the
// peer book (peers.json) and the observed-peer registry
// (peer-registry.json). Whatever reads is written back and read again: from
// the second round trip on it reads equal, tellers and all, so nothing
// keeps changing with every save. What the book says told its addresses
// never takes a network past its share, and names only listed addresses. A registry that reads goes out in a peer list with the nine
// keys of the message and nothing else: what only the file keeps (whether
// this node met the peer itself) stays off the wire.

#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "driver.h"
#include "file_scratch.h"
#include "peer_bounds.h"
#include "p2p/wire.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"

namespace vove::fuzz {

namespace {

const Config& config() {
    static const Config c = [] {
        Config made = shipped_regtest_config();
        made.node.data_dir = scratch_data_dir("peer-files").string();
        return made;
    }();
    return c;
}

// A teller as a session names one: an IPv4 /16 or an IPv6 /32, nothing else.
bool looks_like_a_group(const std::string& teller) {
    return teller.size() <= 64 && (teller.ends_with(".0.0/16") || teller.ends_with("::/32"));
}

void check_tellers(const StoredPeerBook& book) {
    std::map<std::string, std::size_t> held;
    for (const auto& [addr, teller] : book.told_by) {
        check(book.peers.contains(addr), "a teller named for an address the book lacks");
        check(looks_like_a_group(teller), "a teller that is no address group");
        ++held[teller];
    }
    for (const auto& [teller, count] : held) check(count <= kBookPerTellerCap, "a teller read past its share");
}

void check_book(std::string_view input) {
    write_scratch_file(peer_book_path(config()), input);
    auto first = load_stored_peer_book(config());
    if (!first) return;
    accepted();
    check(first->peers.size() <= kMaxLearnedPeerAddrs + config().p2p.bootnodes.size(), "a book read past its cap");
    check(load_peer_book(config()).value_or(PeerAddrSet{}) == first->peers, "the book reads two ways");
    check_tellers(*first);
    StoredPeerBook previous = std::move(*first);
    for (int round = 1; round <= 2; ++round) {
        check(update_peer_book(config(), [&](PeerAddrSet& stored) { stored = previous.peers; }).has_value(),
              "a book that read does not save");
        auto again = load_stored_peer_book(config());
        check(again.has_value(), "a saved book does not read");
        check_tellers(*again);
        if (round == 2) check(*again == previous, "a book written back reads differently every time");
        previous = std::move(*again);
    }
}

void check_registry(std::string_view input) {
    const std::filesystem::path dir = config().node.data_dir;
    write_scratch_file(peer_registry_path(dir), input);
    auto first = load_peer_registry(dir);
    if (!first) return;
    std::vector<P2PObservedPeer> previous = std::move(*first);
    for (int round = 1; round <= 2; ++round) {
        check(save_peer_registry(dir, previous).has_value(), "a registry that read does not save");
        auto again = load_peer_registry(dir);
        check(again.has_value(), "a saved registry does not read");
        if (round == 2) check(*again == previous, "a registry written back reads differently every time");
        previous = std::move(*again);
    }
    check(previous.size() <= kMaxRegistryRecords, "a saved registry holds more than its records");

    static const std::set<std::string> kWireKeys{"node_id",  "observed_addr", "listen_addr",
                                                 "height",   "tip_hash",      "user_agent",
                                                 "role",     "miner_address", "last_seen_unix"};
    const std::string line = encode_wire_line(msg::PeerList{previous});
    const auto sent = nlohmann::json::parse(line, nullptr, false);
    check(!sent.is_discarded() && sent.contains("peers") && sent["peers"].is_array(), "a peer list that is not JSON");
    for (const auto& element : sent["peers"]) {
        std::set<std::string> keys;
        for (const auto& [key, value] : element.items()) keys.insert(key);
        check(keys == kWireKeys, "a peer list element without exactly the nine keys");
    }
}

}  // namespace

void run_one(std::string_view input) {
    check_book(input);
    check_registry(input);
}

}  // namespace vove::fuzz
