// Two `vove node` processes on loopback: node A serves a 20,000-block chain
// written by tools/gen_chain, a fresh node B dials it and syncs. The time is
// from B's start to its first status line at A's tip; it is reported beside
// B's own cost of opening that chain (open_chain_state), since syncing can
// hardly be cheaper than validating the same blocks once.
//
//   vove_bench --benchmark_filter=NodeSync   (vove and gen_chain built beside it)

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/config_checks.h"
#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_dirs.h"
#include "platform/net.h"

namespace vove {
namespace {

namespace fs = std::filesystem;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

fs::path source_dir() {
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) return env;
    return fs::path(__FILE__).parent_path().parent_path();
}

std::uint16_t free_port() {
    auto listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
    return listener ? listener->local_address()->port : 0;
}

// A node directory with its configuration: p2p on, one-second passes.
std::string write_node(const fs::path& dir, std::uint16_t port, const std::string& bootnode) {
    fs::create_directories(dir);
    std::string text = *platform::read_file(source_dir() / "config" / "regtest.toml");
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

// `vove node` in the background; its pid, to stop it by.
long start_node(const fs::path& dir) {
    // exec: the pid echoed is the node's own, not a shell's that would
    // leave the node running when killed.
    const std::string command = "(cd '" + dir.string() + "' && exec '" + (build_dir() / "vove").string() +
                                "' --config node.toml node > out.txt 2> err.txt) & echo $! > '" +
                                (dir / "pid.txt").string() + "'";
    if (std::system(command.c_str()) != 0) return 0;
    std::ifstream pid(dir / "pid.txt");
    long value = 0;
    pid >> value;
    return value;
}

bool stdout_has(const fs::path& dir, const std::string& text) {
    auto out = platform::read_file(dir / "out.txt");
    return out && out->find(text) != std::string::npos;
}

void BM_NodeSync20k(benchmark::State& state) {
    const fs::path root = testing::temp_dir_removed_at_exit("vove-node-sync-bench");
    const std::uint16_t port_a = free_port();
    const std::uint16_t port_b = free_port();
    const std::string config_a = write_node(root / "a", port_a, "");
    write_node(root / "b", port_b, "127.0.0.1:" + std::to_string(port_a));
    const std::string gen = "'" + (build_dir() / "gen_chain").string() + "' '" + config_a + "' '" +
                            (root / "a" / "data").string() + "' 20000";
    if (std::system(gen.c_str()) != 0) {
        state.SkipWithError("gen_chain failed");
        return;
    }
    Config config = *load_config(config_a);
    // The best of three opens: the first one of a file just written is not
    // what a node pays, and a smaller open only makes the ratio stricter.
    double open_secs = 0;
    Result<LoadedChain> opened = fail("not opened");
    for (int i = 0; i < 3; ++i) {
        const auto open_begin = std::chrono::steady_clock::now();
        opened = open_chain_state(config, feature_hooks());
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - open_begin).count();
        open_secs = i == 0 ? secs : std::min(open_secs, secs);
    }
    if (!opened) {
        state.SkipWithError("the chain did not open");
        return;
    }
    const std::string tip = "height=20000 tip=" + hash_to_hex(hash_block_header(opened->state.blocks.back().header));

    const long a = start_node(root / "a");
    double sync_secs = 0;
    for (auto _ : state) {
        while (!stdout_has(root / "a", "p2p status")) platform::sleep_ms(20);
        const auto begin = std::chrono::steady_clock::now();
        const long b = start_node(root / "b");
        const std::uint64_t give_up = platform::monotonic_ms() + 600'000;
        while (!stdout_has(root / "b", tip) && platform::monotonic_ms() < give_up) platform::sleep_ms(20);
        sync_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(sync_secs);
        if (b > 0) ::kill(static_cast<pid_t>(b), SIGKILL);
        if (!stdout_has(root / "b", tip)) state.SkipWithError("node B never reached A's tip");
    }
    if (a > 0) ::kill(static_cast<pid_t>(a), SIGKILL);
    state.counters["open_secs"] = open_secs;
    state.counters["sync_secs"] = sync_secs;
    state.counters["sync_over_open"] = sync_secs / open_secs;
    fs::remove_all(root);
}
BENCHMARK(BM_NodeSync20k)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vove
