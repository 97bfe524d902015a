// Two `vove node` processes on loopback: node A serves a 20,000-block chain
// written by tools/gen_chain, a fresh node B dials it and syncs. The time is
// from B's start to its first status line at A's tip; it is reported beside
// B's own cost of opening that chain (open_chain_state), since syncing can
// hardly be cheaper than validating the same blocks once.
//
//   vove_bench --benchmark_filter=NodeSync   (vove and gen_chain built beside it)

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/config_checks.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "node_processes.h"
#include "platform/clock.h"
#include "support/temp_dirs.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace bench;

void BM_NodeSync20k(benchmark::State& state) {
    const fs::path root = testing::temp_dir_removed_at_exit("vove-node-sync-bench");
    const std::uint16_t port_a = free_port();
    const std::uint16_t port_b = free_port();
    const std::string config_a = write_node(root / "a", port_a, "");
    write_node(root / "b", port_b, "127.0.0.1:" + std::to_string(port_a));
    if (!generate_chain(root / "a", 20000)) {
        state.SkipWithError("gen_chain failed");
        return;
    }
    Result<LoadedChain> opened = fail("not opened");
    const double open_secs = best_open_secs(*load_config(config_a), opened);
    if (!opened) {
        state.SkipWithError("the chain did not open");
        return;
    }
    const std::string tip = "height=20000 tip=" + hash_to_hex(hash_block_header(opened->state.blocks.back().header));

    NodeProcess a(root / "a");
    double sync_secs = 0;
    for (auto _ : state) {
        while (!a.stdout_has("p2p status")) platform::sleep_ms(20);
        const auto begin = std::chrono::steady_clock::now();
        NodeProcess b(root / "b");
        const std::uint64_t give_up = platform::monotonic_ms() + 600'000;
        while (!b.stdout_has(tip) && platform::monotonic_ms() < give_up) platform::sleep_ms(20);
        sync_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(sync_secs);
        if (!b.stdout_has(tip)) state.SkipWithError("node B never reached A's tip");
    }
    state.counters["open_secs"] = open_secs;
    state.counters["sync_secs"] = sync_secs;
    state.counters["sync_over_open"] = sync_secs / open_secs;
}
BENCHMARK(BM_NodeSync20k)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vove
