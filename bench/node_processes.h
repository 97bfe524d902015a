#pragma once
// Real `vove node` processes for the sync benchmarks: a node directory with
// its configuration, a chain from tools/gen_chain, the node started in the
// background and stopped when its handle goes (no node outlives the run).
// vove and gen_chain are built beside the benchmark binary.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "paths.h"
#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/loaded_chain.h"
#include "lib/features.h"
#include "platform/net.h"
#include "support/files.h"

namespace vove::bench {

inline std::uint16_t free_port() {
    auto listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
    return listener ? listener->local_address()->port : 0;
}

// A node directory with its configuration (node.toml): p2p on 127.0.0.1:port,
// 500 blocks a page, one-second passes, the bootnode if any. Its path.
inline std::string write_node(const std::filesystem::path& dir, std::uint16_t port, const std::string& bootnode) {
    std::filesystem::create_directories(dir);
    std::string text = *testing::read_file(source_dir() / "config" / "regtest.toml");
    auto replace_line = [&](const std::string& starts, const std::string& line) {
        const std::size_t at = text.find("\n" + starts);
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
    };
    replace_line("data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
    const std::size_t p2p = text.find("[p2p]");
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    text.replace(p2p, text.find("\n[", p2p) + 1 - p2p,
                 "[p2p]\nenabled = true\nbind = \"" + addr + "\"\nadvertise_addr = \"tcp://" + addr +
                     "\"\nmax_inbound_peers = 32\nmax_outbound_peers = 8\nmax_message_bytes = 33554432\n"
                     "max_blocks_per_message = 500\nmax_peer_errors = 20\nconnect_interval_secs = 1\n"
                     "peer_file = \"peers.json\"\nbootnodes = [" +
                     (bootnode.empty() ? "" : "\"" + bootnode + "\"") + "]\n");
    std::ofstream(dir / "node.toml") << text;
    return (dir / "node.toml").string();
}

// A chain of `blocks` blocks above genesis from tools/gen_chain (a coinbase
// and one signed payment per block, or the records of `mode`, one of
// gen_chain's) as the node's chain.json.
inline bool generate_chain(const std::filesystem::path& dir, std::uint32_t blocks, const std::string& mode = "") {
    const std::string command = "'" + (build_dir() / "gen_chain").string() + "' '" + (dir / "node.toml").string() +
                                "' '" + (dir / "data").string() + "' " + std::to_string(blocks) + " " + mode;
    return std::system(command.c_str()) == 0;
}

// What opening the chain costs (open_chain_state), the best of three: the
// first open of a file just written is not what a node pays, and a smaller
// open only makes a ratio to it stricter. The chain opened, in `opened`.
inline double best_open_secs(const Config& config, Result<LoadedChain>& opened) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        opened = open_chain_state(config, feature_hooks());
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        best = i == 0 ? secs : std::min(best, secs);
    }
    return best;
}

// `vove node` running in `dir` (stdout to out.txt, stderr to err.txt),
// killed when the handle goes.
class NodeProcess {
public:
    explicit NodeProcess(std::filesystem::path dir) : dir_(std::move(dir)) {
        // exec: the pid echoed is the node's own, not a shell's that would
        // leave the node running when killed.
        const std::string command = "(cd '" + dir_.string() + "' && exec '" + (build_dir() / "vove").string() +
                                    "' --config node.toml node > out.txt 2> err.txt) & echo $! > '" +
                                    (dir_ / "pid.txt").string() + "'";
        if (std::system(command.c_str()) != 0) return;
        std::ifstream(dir_ / "pid.txt") >> pid_;
    }
    ~NodeProcess() { stop(); }
    // Kills the node now (once).
    void stop() {
        if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
        pid_ = 0;
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool stdout_has(const std::string& text) const {
        auto out = testing::read_file(dir_ / "out.txt");
        return out && out->find(text) != std::string::npos;
    }

private:
    std::filesystem::path dir_;
    long pid_ = 0;
};

}  // namespace vove::bench
