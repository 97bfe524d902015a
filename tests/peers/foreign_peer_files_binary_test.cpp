// peer-registry.json and node_id linked to another program's file outside
// the data directory (a dotfile), through real `vove` processes: `sync` and
// `peers` against a running node, then a node of our own. Neither file is
// a registry or an id, so neither is ever written, moved or removed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/vove_child.h"

namespace vove {
namespace {

namespace fs = std::filesystem;

// The shipped regtest configuration in `dir`, its data in dir/data, peers on
// at `bind` with `bootnode` as the only seed.
void write_config(const fs::path& dir, const std::string& bind, const std::string& bootnode) {
    std::string text = testing::slurp(testing::source_dir() / "config" / "regtest.toml");
    testing::set_config_line(text, "data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
    testing::set_config_line(text, "enabled = false", "enabled = true");
    testing::set_config_line(text, "bind =", "bind = \"" + bind + "\"");
    testing::set_config_line(text, "connect_interval_secs =", "connect_interval_secs = 1");
    testing::set_config_line(text, "bootnodes =", bootnode.empty() ? "bootnodes = []" : "bootnodes = [\"" + bootnode + "\"]");
    fs::create_directories(dir);
    std::ofstream(dir / "regtest.toml") << text;
}

// Reads the node's stdout until a line holding `text`, or the deadline.
bool status_line_within(testing::VoveChild& node, const std::string& text, std::uint64_t deadline_ms) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    while (platform::monotonic_ms() < end) {
        const auto line = node.read_line(end - platform::monotonic_ms());
        if (!line) return false;
        if (line->find(text) != std::string::npos) return true;
    }
    return false;
}

bool stderr_has_within(const testing::VoveChild& node, const std::string& text, std::uint64_t deadline_ms) {
    const std::uint64_t end = platform::monotonic_ms() + deadline_ms;
    for (;;) {
        if (node.stderr_text().find(text) != std::string::npos) return true;
        if (platform::monotonic_ms() >= end) return false;
        platform::sleep_ms(50);
    }
}

TEST(ForeignPeerFiles, ADotfileLinkedAsRegistryOrNodeIdIsNeverWritten) {
    if (std::getenv("VOVE_BINARY") == nullptr) GTEST_SKIP() << "VOVE_BINARY is set by CTest";
    const fs::path root = testing::fresh_dir("foreign-peer-files");
    const fs::path home = root / "home";
    fs::create_directories(home);

    // The peer everyone meets: a node of its own on loopback.
    const std::string peer_addr = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
    write_config(root / "peer", peer_addr, "");
    testing::VoveChild peer(root / "peer", {"--config", "regtest.toml", "node"});
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(status_line_within(peer, "p2p status height=", 15000)) << peer.stderr_text();

    const struct {
        const char* file;
        const char* dotfile;
        std::string refused;
    } cases[] = {
        {"peer-registry.json", ".profile", " is not a peer registry; not replacing it"},
        {"node_id", ".bashrc", " is not a node id; not replacing it"},
    };
    const std::string dotfile_text = "# set by hand\nexport PATH=\"$HOME/bin:$PATH\"\nalias ll='ls -l'\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        const fs::path ours = root / "ours";
        fs::remove_all(ours);
        write_config(ours, "127.0.0.1:" + std::to_string(testing::free_loopback_port()), peer_addr);
        fs::create_directories(ours / "data");
        const fs::path dotfile = home / c.dotfile;
        std::ofstream(dotfile, std::ios::binary) << dotfile_text;
        fs::create_symlink(dotfile, ours / "data" / c.file);
        const std::string refused = dotfile.string() + c.refused;
        const auto untouched = [&] {
            EXPECT_EQ(testing::slurp(dotfile), dotfile_text);
            EXPECT_EQ(fs::read_symlink(ours / "data" / c.file), dotfile);
            EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator{}), static_cast<long>(i + 1));
        };

        // A refused id used to fail every Version without a word: the
        // commands went on with peers that told them nothing. They still do,
        // after one line naming the file.
        const bool refused_id = std::string(c.file) == "node_id";
        const std::string warned = "warning: peers get no Version from this command: " + refused + "\n";
        const auto times_warned = [&](const std::string& err) {
            std::size_t times = 0;
            for (auto at = err.find(warned); at != std::string::npos; at = err.find(warned, at + 1)) ++times;
            return times;
        };
        const testing::RunResult synced = testing::run_vove(ours, "--config regtest.toml sync");
        EXPECT_EQ(synced.status, 0) << synced.err;
        EXPECT_NE(synced.out.find("\"peers_contacted\": 1,"), std::string::npos) << synced.out;
        EXPECT_EQ(times_warned(synced.err), refused_id ? 1u : 0u) << synced.err;
        untouched();

        for (const char* command : {"peers", "peers-raw"}) {
            const testing::RunResult peers = testing::run_vove(ours, std::string("--config regtest.toml ") + command);
            EXPECT_EQ(peers.status, 0) << peers.err;
            EXPECT_EQ(times_warned(peers.err), refused_id ? 1u : 0u) << command << ": " << peers.err;
            untouched();
        }

        testing::VoveChild node(ours, {"--config", "regtest.toml", "node"});
        ASSERT_TRUE(node.started());
        if (std::string(c.file) == "node_id") {
            // No identity, no node: it stops at start, naming the file.
            EXPECT_TRUE(node.exits_within(15000));
            EXPECT_NE(node.stderr_text().find(refused), std::string::npos) << node.stderr_text();
        } else {
            // Met the peer, and its flush skips the registry with a line.
            EXPECT_TRUE(status_line_within(node, "active=1", 15000)) << node.stderr_text();
            EXPECT_TRUE(stderr_has_within(node, "peer registry not saved: " + refused, 10000)) << node.stderr_text();
        }
        node.stop();
        untouched();
    }
    peer.stop();
    fs::remove_all(root);
}

}  // namespace
}  // namespace vove
