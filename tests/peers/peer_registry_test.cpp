#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "peers/node_identity.h"
#include "peers/peer_registry.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/regtest.h"

namespace vove {
namespace {

using vove::testing::fresh_dir;

P2PObservedPeer peer(std::string id, std::uint64_t seen) {
    return P2PObservedPeer{std::move(id), "1.2.3.4:1", "", 1, "t", "/ua/", "node", "", seen};
}

std::vector<std::string> ids(const std::vector<P2PObservedPeer>& peers) {
    std::vector<std::string> out;
    for (const auto& p : peers) out.push_back(p.node_id);
    return out;
}

TEST(PeerRegistry, UpsertKeepsTheNewestAndPruneCutsByAgeThenCount) {
    std::vector<P2PObservedPeer> list{peer("a", 10), peer("b", 10)};
    registry_upsert(list, peer("a", 9), 10);
    EXPECT_EQ(list[0].last_seen_unix, 10u);
    auto same_second = peer("a", 10);
    same_second.height = 7;
    registry_upsert(list, same_second, 10);
    EXPECT_EQ(list[0].height, 7u);
    registry_upsert(list, peer("c", 1), 10);
    EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c"}));

    const std::uint64_t now = 1'000'000;
    std::vector<P2PObservedPeer> aged{peer("edge", now - 604800), peer("old", now - 604801)};
    registry_prune(aged, now);
    EXPECT_EQ(ids(aged), std::vector<std::string>{"edge"});
    std::vector<P2PObservedPeer> early{peer("x", 0)};
    registry_prune(early, 5);  // clock before the window: nothing is too old
    EXPECT_EQ(early.size(), 1u);

    // Too many: the newest 256 stay, earlier ones first among equals.
    std::vector<P2PObservedPeer> crowd;
    for (int i = 0; i < 300; ++i) crowd.push_back(peer("p" + std::to_string(i), i < 100 ? now : now - 1));
    registry_prune(crowd, now);
    ASSERT_EQ(crowd.size(), 256u);
    EXPECT_EQ(crowd[0].node_id, "p0");
    EXPECT_EQ(crowd[99].node_id, "p99");
    EXPECT_EQ(crowd[100].node_id, "p100");
    EXPECT_EQ(crowd[255].node_id, "p255");
}

TEST(PeerRegistry, MergeTakesTheFirst256AsReceivedAndNoOversizedRecord) {
    const auto dir = fresh_dir("registry-merge");
    const std::uint64_t now = registry_now();
    std::vector<P2PObservedPeer> received;
    for (int i = 0; i < 260; ++i) received.push_back(peer("id" + std::to_string(1000 - i), now));
    received[3].node_id = "  ";
    received[4].user_agent.assign(2000, 'u');
    received[5].node_id.assign(129, 'n');
    received[6].observed_addr = " tcp://1.2.3.4:1 ";  // kept as received
    ASSERT_TRUE(merge_peer_list(dir, received, "", now));
    const auto stored = load_peer_registry(dir).value();
    ASSERT_EQ(stored.size(), 253u);
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end(),
                               [](const auto& a, const auto& b) { return a.node_id < b.node_id; }));
    for (const auto& p : stored) EXPECT_GT(std::stoi(p.node_id.substr(2)), 1000 - 256) << p.node_id;
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const auto& p) { return p.observed_addr == " tcp://1.2.3.4:1 "; }), 1);

    const std::string text = testing::read_file(peer_registry_path(dir)).value();
    EXPECT_TRUE(text.starts_with("{\n  \"peers\": [\n    {\n      \"node_id\": "));
    EXPECT_TRUE(text.ends_with("}\n  ]\n}"));
    std::filesystem::remove_all(dir);
}

TEST(PeerRegistry, RecordingNormalizesAndNeverRecordsItself) {
    const auto dir = fresh_dir("registry-record");
    const std::string own = load_or_create_node_id(dir).value();
    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{"1.2.3.4:5", own, "", 1, "", "", "node", ""}, 100));
    EXPECT_FALSE(std::filesystem::exists(peer_registry_path(dir)));
    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{" 1.2.3.4:5", "  ", "", 1, "", "", "node", ""}, 100));
    EXPECT_FALSE(std::filesystem::exists(peer_registry_path(dir)));

    // A file with a broken record loads empty; the next recording replaces it.
    std::ofstream(peer_registry_path(dir)) << R"({"peers":[{"node_id":"x"}]})";
    EXPECT_TRUE(load_peer_registry(dir).value().empty());
    ASSERT_TRUE(record_observed_peer(
        dir, ObservedPeerReport{" tcp://1.2.3.4:5 ", " peer ", "tcp://9.9.9.9:17444", 3, "tip", "/ua/", "miner", "m"}, 100));
    const auto stored = load_peer_registry(dir).value();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0],
              (P2PObservedPeer{" peer ", "1.2.3.4:5", "9.9.9.9:17444", 3, "tip", "/ua/", "miner", "m", 100, true}));

    // A directory where the file should be: the read error, nothing saved.
    std::filesystem::remove(peer_registry_path(dir));
    std::filesystem::create_directory(peer_registry_path(dir));
    EXPECT_FALSE(record_observed_peer(dir, ObservedPeerReport{"a:1", "peer", "", 1, "", "", "", ""}, 100));
    std::filesystem::remove_all(dir);
}

const P2PObservedPeer* find_id(const std::vector<P2PObservedPeer>& peers, std::string_view id) {
    const auto it = std::ranges::find(peers, id, &P2PObservedPeer::node_id);
    return it == peers.end() ? nullptr : &*it;
}

// One peer list of records dated at the end of time used to replace a peer
// met here, fill all 256 places for good and evict every peer met later.
TEST(PeerRegistry, PeersCannotDateRecordsAheadNorOutrankPeersMetHere) {
    const auto dir = fresh_dir("registry-poison");
    const std::uint64_t now = 1'000'000;
    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{"5.6.7.8:1", "honest", "", 4, "t", "/ua/", "node", ""},
                                     now - 10));
    std::vector<P2PObservedPeer> planted;
    for (int i = 0; i < 300; ++i) planted.push_back(peer("planted" + std::to_string(i), UINT64_MAX));
    planted[1].node_id = "honest";
    ASSERT_TRUE(merge_peer_list(dir, planted, "", now));
    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{"9.9.9.9:2", "later", "", 5, "t", "/ua/", "node", ""},
                                     now + 5));

    const auto stored = load_peer_registry(dir).value();
    EXPECT_EQ(stored.size(), 256u);
    for (const auto& p : stored) EXPECT_LE(p.last_seen_unix, now + 5) << p.node_id;
    const P2PObservedPeer* honest = find_id(stored, "honest");
    ASSERT_NE(honest, nullptr);
    EXPECT_EQ(*honest, (P2PObservedPeer{"honest", "5.6.7.8:1", "", 4, "t", "/ua/", "node", "", now - 10, true}));
    ASSERT_NE(find_id(stored, "later"), nullptr);
    EXPECT_EQ(std::ranges::count(stored, true, &P2PObservedPeer::seen_here), 2);

    // Met here beats what a peer said, whatever the times.
    std::vector<P2PObservedPeer> list{peer("a", 50)};
    auto met = peer("a", 40);
    met.seen_here = true;
    registry_upsert(list, met, 60);
    EXPECT_EQ(list[0], met);
    registry_upsert(list, peer("a", 60), 60);
    EXPECT_EQ(list[0], met);
    std::filesystem::remove_all(dir);
}

// The mark lives in the file as a tenth key; a file without it (as earlier
// versions wrote it, made-up times and all) loads, and its times are cut to
// now at the next change.
TEST(PeerRegistry, TheFileKeepsWhoWasMetHereAndEarlierFilesStillLoad) {
    const auto dir = fresh_dir("registry-file");
    std::filesystem::create_directories(dir);
    std::ofstream(peer_registry_path(dir)) << R"({
  "peers": [
    {"node_id": "old", "observed_addr": "1.2.3.4:1", "listen_addr": "", "height": 1, "tip_hash": "t",
     "user_agent": "/ua/", "role": "node", "miner_address": "", "last_seen_unix": 18446744073709551615}
  ]
})";
    EXPECT_EQ(load_peer_registry(dir).value(),
              (std::vector<P2PObservedPeer>{{"old", "1.2.3.4:1", "", 1, "t", "/ua/", "node", "", UINT64_MAX, false}}));
    const std::uint64_t now = 1'000'000;
    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{"5.6.7.8:1", "new", "", 2, "t", "/ua/", "node", ""}, now));
    const auto stored = load_peer_registry(dir).value();
    ASSERT_EQ(ids(stored), (std::vector<std::string>{"new", "old"}));
    EXPECT_TRUE(stored[0].seen_here);
    EXPECT_FALSE(stored[1].seen_here);
    EXPECT_EQ(stored[1].last_seen_unix, now);
    const std::string text = testing::read_file(peer_registry_path(dir)).value();
    EXPECT_NE(text.find("\"last_seen_unix\": 1000000,\n      \"seen_here\": true,\n"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

// Load-change-save runs used to interleave in one process and lose records.
TEST(PeerRegistry, ThreadsOfOneProcessLoseNoRecord) {
    const auto dir = fresh_dir("registry-threads");
    const std::uint64_t now = registry_now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                (void)record_observed_peer(
                    dir, ObservedPeerReport{"1.2.3.4:1", "t" + std::to_string(t) + "-" + std::to_string(i), "", 1, "", "", "node", ""},
                    now);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_peer_registry(dir).value().size(), 40u);
    std::filesystem::remove_all(dir);
}

P2PObservedPeer met(std::string id, std::uint64_t seen, std::string group) {
    P2PObservedPeer record = peer(std::move(id), seen);
    record.seen_here = true;
    record.source_group = std::move(group);
    return record;
}

P2PObservedPeer told(std::string id, std::uint64_t seen, std::string group) {
    P2PObservedPeer record = peer(std::move(id), seen);
    record.source_group = std::move(group);
    return record;
}

// 300 sessions of one network with fresh identities used to become the 256
// newest records and push out an honest peer met a minute earlier; later,
// dropping every received record before a met one let them push out all
// that other networks had told. Records are grouped by what the node saw: a
// full registry drops from the group holding the most, met and received
// together, its received records first, the oldest first.
TEST(PeerRegistry, OneNetworkOfManyIdentitiesCannotFlushTheRegistry) {
    const std::uint64_t now = 1'000'000;
    std::vector<P2PObservedPeer> list{met("before", now - 600, "127.2.0.0/16"), met("connected", now, "127.1.0.0/16")};
    for (int i = 0; i < 300; ++i) list.push_back(met("crowd" + std::to_string(i), now - 300 + i, "127.4.0.0/16"));
    // Told by another network: older than the crowd, and kept.
    for (int i = 0; i < 40; ++i) list.push_back(told("told" + std::to_string(i), now - 900, "127.9.0.0/16"));
    // Told by the crowd's own network, and newer than all: its first to go.
    for (int i = 0; i < 5; ++i) list.push_back(told("echo" + std::to_string(i), now, "127.4.0.0/16"));
    registry_prune(list, now);
    ASSERT_EQ(list.size(), 256u);
    EXPECT_NE(find_id(list, "before"), nullptr);
    EXPECT_NE(find_id(list, "connected"), nullptr);
    EXPECT_EQ(std::ranges::count(list, std::string("127.9.0.0/16"), &P2PObservedPeer::source_group), 40);
    EXPECT_EQ(find_id(list, "echo4"), nullptr);
    EXPECT_EQ(find_id(list, "crowd85"), nullptr);  // the crowd's oldest went
    EXPECT_NE(find_id(list, "crowd86"), nullptr);

    // Among received records the same: a large group loses its oldest,
    // a small one keeps all, whatever its times.
    std::vector<P2PObservedPeer> received;
    for (int i = 0; i < 250; ++i) received.push_back(peer("x" + std::to_string(i), now - 250 + i));
    for (int i = 0; i < 10; ++i) received.push_back(peer("y" + std::to_string(i), now - 900));
    std::vector<P2PObservedPeer> registry;
    registry_take_peer_list(registry, std::span(received).first(250), "10.1.0.0/16", now);
    registry_take_peer_list(registry, std::span(received).subspan(250), "10.2.0.0/16", now);
    ASSERT_EQ(registry.size(), 256u);
    EXPECT_EQ(std::ranges::count(registry, std::string("10.2.0.0/16"), &P2PObservedPeer::source_group), 10);
    EXPECT_EQ(find_id(registry, "x3"), nullptr);
    EXPECT_NE(find_id(registry, "x4"), nullptr);
}

// The group of a received record is the network of the session that
// delivered it, never what the record says of itself.
TEST(PeerRegistry, AReceivedRecordIsGroupedByTheSessionThatDeliveredIt) {
    const auto dir = fresh_dir("registry-group");
    auto told = peer("told", 10);
    told.observed_addr = "8.8.8.8:1";
    told.source_group = "8.8.0.0/16";  // a peer cannot say where it was met
    ASSERT_TRUE(merge_peer_list(dir, std::vector{told}, "127.4.0.0/16", 100));
    ASSERT_TRUE(record_observed_peer(
        dir, ObservedPeerReport{"1.2.3.4:5", "met", "9.9.9.9:1", 1, "", "", "node", "", "127.1.0.0/16"}, 100));
    const auto stored = load_peer_registry(dir).value();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(find_id(stored, "told")->source_group, "127.4.0.0/16");
    EXPECT_EQ(find_id(stored, "met")->source_group, "127.1.0.0/16");
    std::filesystem::remove_all(dir);
}

// The file is the nine keys of the peer-list element and the two of this
// node's own, byte for byte; a file without the two reads as before.
TEST(PeerRegistry, TheFileIsTheWireElementAndTwoKeysOfItsOwn) {
    const auto dir = fresh_dir("registry-bytes");
    const P2PObservedPeer record{"id", "1.2.3.4:5", "", 3, "ff", "/ua/", "node", "", 9, true, "127.4.0.0/16"};
    ASSERT_TRUE(save_peer_registry(dir, {record}));
    const std::string text = testing::read_file(peer_registry_path(dir)).value();
    EXPECT_EQ(text, R"({
  "peers": [
    {
      "node_id": "id",
      "observed_addr": "1.2.3.4:5",
      "listen_addr": "",
      "height": 3,
      "tip_hash": "ff",
      "user_agent": "/ua/",
      "role": "node",
      "miner_address": "",
      "last_seen_unix": 9,
      "seen_here": true,
      "source_group": "127.4.0.0/16"
    }
  ]
})");
    EXPECT_EQ(load_peer_registry(dir).value(), std::vector{record});
    std::filesystem::remove_all(dir);
}

// The node keeps the registry in memory and writes it at most once a pass:
// what a `sync` beside it wrote meanwhile is merged, never written over, and
// a pass with nothing new on either side writes nothing.
TEST(PeerRegistry, TheNodesRegistryFlushKeepsWhatAnotherProcessWrote) {
    const auto dir = fresh_dir("registry-flush");
    const std::string own = load_or_create_node_id(dir).value();
    const std::uint64_t now = registry_now();
    SharedPeerRegistry registry;
    registry.record(ObservedPeerReport{"1.2.3.4:5", "ours", "", 1, "", "", "node", "", "127.1.0.0/16"}, own, now);
    registry.record(ObservedPeerReport{"1.2.3.4:5", own, "", 1, "", "", "node", "", ""}, own, now);
    EXPECT_FALSE(std::filesystem::exists(peer_registry_path(dir)));

    ASSERT_TRUE(record_observed_peer(dir, ObservedPeerReport{"5.6.7.8:1", "theirs", "", 2, "", "", "node", ""}, now));
    ASSERT_TRUE(registry.flush(dir, now));
    EXPECT_EQ(ids(load_peer_registry(dir).value()), (std::vector<std::string>{"ours", "theirs"}));
    EXPECT_EQ(ids(registry.records()), (std::vector<std::string>{"ours", "theirs"}));

    const auto written = platform::file_identity(peer_registry_path(dir)).value();
    ASSERT_TRUE(registry.flush(dir, now));
    EXPECT_EQ(platform::file_identity(peer_registry_path(dir)).value(), written);
    // Taken in from a file that gained a record, with nothing to write back.
    ASSERT_TRUE(merge_peer_list(dir, std::vector{peer("more", now)}, "", now));
    const auto theirs = platform::file_identity(peer_registry_path(dir)).value();
    ASSERT_TRUE(registry.flush(dir, now));
    EXPECT_EQ(platform::file_identity(peer_registry_path(dir)).value(), theirs);
    EXPECT_EQ(ids(registry.records()), (std::vector<std::string>{"more", "ours", "theirs"}));
    std::filesystem::remove_all(dir);
}

// GetPeerList hands out every node id, and ids are not authenticated: one
// Version per learned id used to move every record to the sender's address
// and network. A claim (another host or network for a known id) now leaves a
// record seen in the last day as it was; a day later the peer may have
// moved, and the new place is taken.
TEST(PeerRegistry, AClaimOnARecordSeenLatelyLeavesItAsItWas) {
    const std::uint64_t now = 1'000'000;
    auto at = [](P2PObservedPeer record, std::string observed, std::string group) {
        record.observed_addr = std::move(observed);
        record.source_group = std::move(group);
        return record;
    };
    const P2PObservedPeer met_here = at(met("id", now - 100, ""), "5.6.7.8:17444", "5.6.0.0/16");
    const P2PObservedPeer received = at(told("id", now - 100, ""), "9.9.9.9:1", "10.1.0.0/16");
    const P2PObservedPeer beacon = at(met("id", now - 100, ""), "192.168.1.5:18445", "");
    struct Case {
        const char* name;
        P2PObservedPeer stored;
        P2PObservedPeer incoming;
        bool taken;
    };
    const std::vector<Case> cases{
        {"a session elsewhere claims a peer met here", met_here,
         at(met("id", now, ""), "127.66.0.1:6666", "127.66.0.0/16"), false},
        {"a session elsewhere claims a received record", received,
         at(met("id", now, ""), "127.66.0.1:6666", "127.66.0.0/16"), false},
        {"another host of the same network", met_here, at(met("id", now, ""), "5.6.9.9:17444", "5.6.0.0/16"),
         false},
        {"the same host told by another network", received, at(told("id", now, ""), "9.9.9.9:1", "10.2.0.0/16"),
         false},
        {"a session with no listen address claims a peer with one", met_here,
         at(met("id", now, ""), "", "5.6.0.0/16"), false},
        {"the peer again, on another port", met_here, at(met("id", now, ""), "tcp://5.6.7.8:9", "5.6.0.0/16"), true},
        {"the peer met where a record said it was", received, at(met("id", now, ""), "9.9.9.9:17444", "9.9.0.0/16"),
         true},
        {"a beacon's peer met by a session", beacon, at(met("id", now, ""), "192.168.1.5:18444", "192.168.0.0/16"),
         true},
        {"a claim a day after the record was seen", met_here,
         at(met("id", now + 86300, ""), "127.66.0.1:6666", "127.66.0.0/16"), true},
        {"a claim a second before that", met_here,
         at(met("id", now + 86299, ""), "127.66.0.1:6666", "127.66.0.0/16"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<P2PObservedPeer> list{c.stored};
        registry_upsert(list, c.incoming, c.incoming.last_seen_unix);
        EXPECT_EQ(list, std::vector{c.taken ? c.incoming : c.stored});
    }

    // On the file, through a session's recording and a peer list alike.
    const auto dir = fresh_dir("registry-claim");
    ASSERT_TRUE(record_observed_peer(
        dir, ObservedPeerReport{"5.6.7.8:17444", "honest", "", 4, "t", "/ua/", "node", "", "5.6.0.0/16"}, now - 10));
    ASSERT_TRUE(merge_peer_list(dir, std::vector{at(told("heard", now - 10, ""), "9.9.9.9:1", "")}, "10.1.0.0/16",
                                now - 10));
    for (const char* id : {"honest", "heard"}) {
        ASSERT_TRUE(record_observed_peer(
            dir, ObservedPeerReport{"127.66.0.1:6666", id, "127.66.0.1:6666", 9, "x", "/bad/", "node", "",
                                    "127.66.0.0/16"},
            now));
        ASSERT_TRUE(merge_peer_list(dir, std::vector{at(told(id, now, ""), "127.66.0.1:6666", "")}, "127.66.0.0/16",
                                    now));
    }
    const auto stored = load_peer_registry(dir).value();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(*find_id(stored, "honest"),
              (P2PObservedPeer{"honest", "5.6.7.8:17444", "", 4, "t", "/ua/", "node", "", now - 10, true, "5.6.0.0/16"}));
    EXPECT_EQ(*find_id(stored, "heard"), at(told("heard", now - 10, ""), "9.9.9.9:1", "10.1.0.0/16"));
    std::filesystem::remove_all(dir);
}

// A registry file of any size used to be read whole: adopted by a starting
// node and served to GetPeerList until its first flush, read by relay
// targets and by `peers`. Reading it prunes it to what a registry holds.
TEST(PeerRegistry, AFileOfMoreThan256RecordsIsPrunedAsItIsRead) {
    const auto dir = fresh_dir("registry-large");
    const std::uint64_t now = registry_now();
    std::vector<P2PObservedPeer> many;
    for (int i = 0; i < 300; ++i) many.push_back(told("crowd" + std::to_string(i), now - 300 + i, "127.4.0.0/16"));
    many.push_back(met("honest", now - 1000, "127.1.0.0/16"));
    ASSERT_TRUE(save_peer_registry(dir, many));
    const auto loaded = load_peer_registry(dir).value();
    ASSERT_EQ(loaded.size(), 256u);
    EXPECT_NE(find_id(loaded, "honest"), nullptr);
    EXPECT_EQ(find_id(loaded, "crowd44"), nullptr);
    EXPECT_NE(find_id(loaded, "crowd45"), nullptr);
    std::filesystem::remove_all(dir);
}

// A peer-registry.json linked to another program's file (a dotfile) used to
// read as an empty registry and have its content replaced at the next save.
// Outside the data directory (links followed) a file that is no registry,
// or has a key besides "peers", is never written: every path that would
// save fails naming it. A blank file there reads as empty and a registry
// is a registry; inside the data directory an unparsable file still reads
// as empty and is replaced.
TEST(PeerRegistry, ALinkedFileOutsideTheDataDirectoryIsReplacedOnlyWhenItIsARegistry) {
    const auto dir = fresh_dir("registry-linked");
    const auto data = dir / "data";
    const auto home = dir / "home";
    const std::uint64_t now = registry_now();
    const ObservedPeerReport met_peer{"5.6.7.8:1", "met", "", 2, "t", "/ua/", "node", "", "5.6.0.0/16"};
    const struct {
        const char* name;
        std::filesystem::path target;
        std::string text;
        bool refused;
    } cases[] = {
        {"dotfile outside", home / ".profile", "export PATH=$HOME/bin:$PATH\n", true},
        {"a key besides peers outside", home / ".registry", R"({"peers": [], "secret": "keep me"})", true},
        {"blank outside", home / ".registry", "\n", false},
        {"registry outside", home / ".registry", R"({"peers": []})", false},
        {"dotfile inside", data / "keep" / "profile", "export PATH=$HOME/bin:$PATH\n", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(data / "keep");
        std::filesystem::create_directories(home);
        std::ofstream(c.target, std::ios::binary) << c.text;
        std::filesystem::create_symlink(c.target, peer_registry_path(data));
        SharedPeerRegistry registry;
        registry.record(met_peer, "own", now);

        if (c.refused) {
            const std::string refused = c.target.string() + " is not a peer registry; not replacing it";
            const auto loaded = load_peer_registry(data);
            const Status load = loaded ? Status{} : Status(std::unexpected(loaded.error()));
            for (const Status& saved :
                 {load, save_peer_registry(data, {peer("x", now)}),
                  record_observed_peer(data, met_peer, now), merge_peer_list(data, std::vector{peer("y", now)}, "", now),
                  registry.flush(data, now)}) {
                ASSERT_FALSE(saved) << c.name;
                EXPECT_EQ(saved.error().display_chain(), refused) << c.name;
            }
            EXPECT_EQ(testing::read_file(c.target).value(), c.text) << c.name;
            EXPECT_EQ(ids(registry.records()), std::vector<std::string>{"met"}) << c.name;
        } else {
            EXPECT_EQ(load_peer_registry(data).value(), std::vector<P2PObservedPeer>{}) << c.name;
            ASSERT_TRUE(record_observed_peer(data, met_peer, now)) << c.name;
            ASSERT_TRUE(registry.flush(data, now)) << c.name;
            EXPECT_EQ(ids(load_peer_registry(data).value()), std::vector<std::string>{"met"}) << c.name;
            EXPECT_NE(testing::read_file(c.target).value().find("\"node_id\": \"met\""), std::string::npos) << c.name;
        }
        EXPECT_EQ(std::filesystem::read_symlink(peer_registry_path(data)), c.target) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.target.parent_path()),
                                std::filesystem::directory_iterator{}),
                  1)
            << c.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
