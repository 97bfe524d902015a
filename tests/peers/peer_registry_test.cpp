#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "peers/node_identity.h"
#include "peers/peer_registry.h"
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
    registry_upsert(list, peer("a", 9));
    EXPECT_EQ(list[0].last_seen_unix, 10u);
    auto same_second = peer("a", 10);
    same_second.height = 7;
    registry_upsert(list, same_second);
    EXPECT_EQ(list[0].height, 7u);
    registry_upsert(list, peer("c", 1));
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
    ASSERT_TRUE(merge_peer_list(dir, received, now));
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
    ASSERT_TRUE(merge_peer_list(dir, planted, now));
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
    registry_upsert(list, met);
    EXPECT_EQ(list[0], met);
    registry_upsert(list, peer("a", 60));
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
    EXPECT_NE(text.find("\"last_seen_unix\": 1000000,\n      \"seen_here\": true\n"), std::string::npos) << text;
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

}  // namespace
}  // namespace vove
