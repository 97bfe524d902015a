#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/run_vove.h"
#include "support/regtest.h"
#include "util/text.h"

namespace vove {
namespace {

using PeerCommands = testing::RegtestBinaryTest;

TEST_F(PeerCommands, WithPeersOffBothPrintTheEmptyReportAndTouchNothing) {
    const auto peers = vove("peers");
    ASSERT_EQ(peers.status, 0) << peers.err;
    EXPECT_EQ(peers.out, R"({
  "enabled": false,
  "known_peers": 0,
  "peers": [],
  "privacy": "peer IPs hidden; use peers-raw only for local operator debugging",
  "reachable_peers": 0
}
)");
    const auto raw = vove("peers-raw");
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, R"({
  "enabled": false,
  "known_peers": 0,
  "reachable_peers": 0,
  "direct_reachable_peers": 0,
  "globally_live_peers": 0,
  "relay_capable": false,
  "nat_private": false,
  "stale_warning": "",
  "peers": []
}
)");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

// p2p on, with `bootnodes` as the only peers.
void enable_peers(const std::filesystem::path& dir, const std::vector<std::string>& bootnodes) {
    std::string config = testing::slurp(dir / "regtest.toml");
    testing::set_config_line(config, "enabled =", "enabled = true");
    testing::set_config_line(config, "bind =", "bind = \"127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "\"");
    std::string list;
    for (const std::string& b : bootnodes) list += (list.empty() ? "\"" : ", \"") + b + "\"";
    testing::set_config_line(config, "bootnodes =", "bootnodes = [" + list + "]");
    std::ofstream(dir / "regtest.toml") << config;
}

TEST_F(PeerCommands, PeersShowsMinersAndGuestsOnlyAndSurvivesBadTexts) {
    Config config = testing::regtest_config(dir_ / "unused");
    const Block genesis = build_genesis_block(config).value();
    msg::Version version = testing::peer_version(config, std::span(&genesis, 1));
    version.height = 7;
    version.tip_hash = std::string(64, 'b');
    version.role = "miner";
    version.miner_address = "rzav1miner-of-f";
    const std::uint64_t now = platform::unix_time_secs();
    const P2PObservedPeer listed{"abcd0123abcd0123", "198.51.100.7:19444", "", 9, "", "", "node", "", now - 100};
    testing::FakePeer f({.version = version, .lines = {encode_wire_message(msg::PeerList{{listed}})}});
    // A peer whose texts are not UTF-8: in its greeting and in its list.
    msg::Version bad_version = version;
    bad_version.node_id = "badbadbadbadbadb";
    std::string bad_greeting = encode_wire_message(bad_version);
    bad_greeting.replace(bad_greeting.find("/fake peer/"), 11, "/fake \xff\xfe peer/");
    std::string bad_list = encode_wire_message(msg::PeerList{{P2PObservedPeer{
        "eeee0123eeee0123", "198.51.100.8:19444", "", 3, "", "agent", "node", "", now - 50}}});
    bad_list.replace(bad_list.find("agent"), 5, "ag\xc3" "ent");
    testing::FakePeer g({.lines = {bad_greeting, bad_list}});
    enable_peers(dir_, {f.address(), g.address()});

    const auto peers = vove("peers");
    ASSERT_EQ(peers.status, 0) << peers.err;
    ASSERT_TRUE(is_valid_utf8(peers.out));
    const auto report = nlohmann::json::parse(peers.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "known_peers", "peers", "privacy", "reachable_peers"}));
    EXPECT_EQ(report["known_peers"], 3);
    EXPECT_EQ(report["reachable_peers"], 1);
    ASSERT_EQ(report["peers"].size(), 3u);
    const auto& direct = report["peers"][0];
    EXPECT_EQ(direct["height"], 7);
    EXPECT_EQ(direct["public_address"], "rzav1miner-of-f");
    EXPECT_EQ(direct["reachable"], true);
    EXPECT_EQ(direct["role"], "miner");
    EXPECT_EQ(direct["tip_hash"], std::string(64, 'b'));
    EXPECT_TRUE(direct["last_seen_unix"].is_number());
    EXPECT_EQ(direct.size(), 6u);
    const auto& guest = report["peers"][1];
    EXPECT_EQ(guest["height"], 9);
    EXPECT_EQ(guest["public_address"], "Guest");
    EXPECT_EQ(guest["reachable"], false);
    EXPECT_EQ(guest["role"], "node");
    EXPECT_EQ(peers.out.find("198.51.100.7"), std::string::npos);
    EXPECT_EQ(peers.out.find("127.0.0.1"), std::string::npos);

    const auto raw = vove("peers-raw");
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_TRUE(is_valid_utf8(raw.out));
    const auto whole = nlohmann::json::parse(raw.out);
    EXPECT_EQ(whole["peers"][0]["addr"], f.address());
    EXPECT_EQ(whole["peers"][1]["addr"], "198.51.100.7:19444");
    EXPECT_EQ(whole["peers"][2]["addr"], g.address());
    EXPECT_FALSE(whole["peers"][2]["error"].is_null());
}

}  // namespace
}  // namespace vove
