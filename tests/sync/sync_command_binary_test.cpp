// `vove sync` end to end: a fresh regtest data directory catches up from a
// `vove node` bootnode on loopback and prints the report.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "platform/clock.h"
#include "support/fake_peer.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/synthetic_chain.h"
#include "support/vove_child.h"

namespace vove {
namespace {

using namespace testing;

// The node printed its first status line within 20 s: it is serving.
bool printed_status(VoveChild& node) {
    for (int i = 0; i < 20; ++i) {
        const auto line = node.read_line(1000);
        if (line && line->starts_with("p2p status")) return true;
    }
    return false;
}

std::string regtest_toml(const std::filesystem::path& data_dir, std::uint16_t port, const std::string& bootnode) {
    std::string text = slurp(source_dir() / "config" / "regtest.toml");
    set_config_line(text, "data_dir =", "data_dir = \"" + data_dir.string() + "\"");
    const std::string off = "[p2p]\n# A lone local node: no peers to sync with or relay to.\nenabled = false";
    EXPECT_NE(text.find(off), std::string::npos);
    text.replace(text.find(off), off.size(), "[p2p]\nenabled = true");
    set_config_line(text, "bind =", "bind = \"127.0.0.1:" + std::to_string(port) + "\"");
    set_config_line(text, "bootnodes =", "bootnodes = [" + (bootnode.empty() ? "" : "\"" + bootnode + "\"") + "]");
    return text;
}

TEST(SyncCommand, FreshDirectoryCatchesUpFromABootnode) {
    if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
    const auto dir = fresh_dir("sync-command");
    std::filesystem::create_directories(dir);
    const std::uint16_t node_port = free_loopback_port();
    std::ofstream(dir / "node.toml") << regtest_toml(dir / "node-data", node_port, "");
    std::ofstream(dir / "sync.toml") << regtest_toml(dir / "sync-data", free_loopback_port(),
                                                     "127.0.0.1:" + std::to_string(node_port));
    // The node's chain: 25 blocks.
    Config node_config = regtest_config(dir / "node-data");
    SyntheticChain chain = SyntheticChain::start(node_config).value();
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(node_config, chain.state()));
    const std::string tip = hash_to_hex(hash_block_header(chain.state().blocks.back().header));

    VoveChild node(dir, {"--config", (dir / "node.toml").string(), "node"});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(printed_status(node)) << node.stderr_text();

    const RunResult run = run_vove(dir, "--config sync.toml sync");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = nlohmann::ordered_json::parse(run.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"peers_contacted", "peer_errors", "best_peer_height", "chains_adopted",
                                              "blocks_connected", "txs_accepted", "height", "tip_hash"}));
    EXPECT_EQ(report["peers_contacted"], 1);
    EXPECT_EQ(report["peer_errors"], 0);
    EXPECT_EQ(report["best_peer_height"], 25);
    EXPECT_EQ(report["chains_adopted"], 1);
    EXPECT_EQ(report["blocks_connected"], 25);
    EXPECT_EQ(report["txs_accepted"], 0);
    EXPECT_EQ(report["height"], 25);
    EXPECT_EQ(report["tip_hash"], tip);
    node.stop();
    std::filesystem::remove_all(dir);
}

// Dead bootnodes beside an honest one at height 950: one that accepts and
// says nothing, one that accepts and closes, one that sends a line that is
// not JSON. Each page that moved the tip was relayed inside the honest
// session, to every other bootnode in turn (seconds for each dead one), and
// `sync` stopped short of the honest height whichever came first. The pass
// relays once its sessions are over, so the honest peer's pages are taken at
// their own pace, listed first or last.
TEST(SyncCommand, DeadBootnodesCostTheHonestPeerNothingInEitherOrder) {
    if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
    const auto dir = fresh_dir("sync-dead-bootnodes");
    std::filesystem::create_directories(dir);
    const std::uint16_t node_port = free_loopback_port();
    std::ofstream(dir / "node.toml") << regtest_toml(dir / "node-data", node_port, "");
    Config node_config = regtest_config(dir / "node-data");
    SyntheticChain chain = SyntheticChain::start(node_config).value();
    for (int i = 0; i < 950; ++i) ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(node_config, chain.state()));
    VoveChild node(dir, {"--config", (dir / "node.toml").string(), "node"});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(printed_status(node)) << node.stderr_text();

    FakePeer silent({.mode = FakePeer::Mode::silent});
    FakePeer closes({.mode = FakePeer::Mode::close});
    FakePeer garbage({.mode = FakePeer::Mode::silent, .lines = {"this is not a peer message"}});
    const std::string honest = "127.0.0.1:" + std::to_string(node_port);
    const std::vector<std::string> dead{silent.address(), closes.address(), garbage.address()};
    for (const bool honest_first : {true, false}) {
        SCOPED_TRACE(honest_first ? "honest bootnode first" : "honest bootnode last");
        const auto data = dir / (honest_first ? "first-data" : "last-data");
        std::vector<std::string> bootnodes = dead;
        bootnodes.insert(honest_first ? bootnodes.begin() : bootnodes.end(), honest);
        std::string text = regtest_toml(data, free_loopback_port(), "");
        std::string list;
        for (const std::string& b : bootnodes) list += (list.empty() ? "\"" : ", \"") + b + "\"";
        set_config_line(text, "bootnodes =", "bootnodes = [" + list + "]");
        const std::string name = honest_first ? "first.toml" : "last.toml";
        std::ofstream(dir / name) << text;
        const std::uint64_t started = platform::monotonic_ms();
        const RunResult run = run_vove(dir, "--config " + name + " sync");
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = nlohmann::ordered_json::parse(run.out);
        EXPECT_EQ(report["height"], 950) << run.out;
        std::cerr << (honest_first ? "first" : "last") << ": height " << report["height"] << ", sync took "
                  << platform::monotonic_ms() - started << " ms\n";
    }
    node.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
