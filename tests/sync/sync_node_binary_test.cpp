// A quick sync pass against a real `vove node` on loopback: the node serves
// its chain, the syncing directory takes what follows its own tip.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "support/fixture_writers.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/synthetic_chain.h"
#include "support/vove_child.h"
#include "sync/sync_pass.h"

namespace vove {
namespace {

namespace fs = std::filesystem;

TEST(SyncAgainstNode, QuickPassPullsTheNodesChain) {
    if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
    const fs::path root = vove::testing::fresh_dir("sync-node");
    const fs::path node_dir = root / "node";
    fs::create_directories(node_dir);
    const std::uint16_t port = vove::testing::free_loopback_port();
    const std::string addr = "127.0.0.1:" + std::to_string(port);

    // The node: its own data directory holding 45 blocks, p2p on 127.0.0.1.
    std::string text = vove::testing::slurp(vove::testing::source_dir() / "config" / "regtest.toml");
    vove::testing::set_config_line(text, "data_dir =", "data_dir = \"" + (node_dir / "data").string() + "\"");
    vove::testing::set_config_line(text, "enabled = false", "enabled = true");
    vove::testing::set_config_line(text, "bind =", "bind = \"" + addr + "\"");
    vove::testing::set_config_line(text, "connect_interval_secs =", "connect_interval_secs = 1");
    std::ofstream(node_dir / "regtest.toml") << text;
    const Config node_config = parse_config_text(text).value();
    auto chain = SyntheticChain::start(node_config).value();
    while (chain.next_height() <= 45) ASSERT_TRUE(chain.add_block());
    ASSERT_TRUE(save_chain_state(node_config, chain.state()));

    // Ours: the first 31 of those blocks.
    Config config = vove::testing::regtest_config(root / "ours");
    config.p2p.enabled = true;
    config.p2p.bootnodes = {addr};
    SyntheticChain ours = SyntheticChain::start(config).value();
    for (std::uint32_t h = 1; h <= 30; ++h) ASSERT_TRUE(ours.push(chain.state().blocks[h]));
    ASSERT_TRUE(save_chain_state(config, ours.state()));

    {
        vove::testing::VoveChild node(node_dir, {"--config", "regtest.toml", "node"});
        ASSERT_TRUE(node.started());
        bool listening = false;
        const std::uint64_t end = platform::monotonic_ms() + 10000;
        while (!listening && platform::monotonic_ms() < end) {
            const auto line = node.read_line(end - platform::monotonic_ms());
            if (!line) break;
            listening = line->starts_with("p2p status height=45");
        }
        ASSERT_TRUE(listening);

        const SyncReport report = run_quick_sync(config, 1, 5000).value();
        EXPECT_EQ(report.peers_contacted, 1u);
        EXPECT_EQ(report.peer_errors, 0u);
        EXPECT_EQ(report.best_peer_height, 45u);
        EXPECT_EQ(report.blocks_connected, 15u);
        EXPECT_EQ(report.height, 45u);
        EXPECT_EQ(report.tip_hash, hash_to_hex(hash_block_header(chain.state().blocks[45].header)));
    }
    EXPECT_EQ(open_chain_state(config, feature_hooks()).value().state.blocks, chain.state().blocks);
    fs::remove_all(root);
}

}  // namespace
}  // namespace vove
