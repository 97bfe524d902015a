// `mine N` on a long chain: the command keeps its chain in memory and each
// block costs the save of chain.json and little more (a stat before and
// after, the connect). On a 20,000-block chain, 200 blocks should take at
// most 1.3 times 200 saves of that chain; the counter "vs_saves" is that
// ratio, with the save timed alone in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "config/config.h"
#include "bench_chains.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "mining/mine.h"
#include "support/temp_dirs.h"

namespace vove {
namespace {

class OfflineNode : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t, bool) const override { return SyncReport{}; }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MineOnStoredChain(benchmark::State& state) {
    const auto chain_blocks = static_cast<std::uint32_t>(state.range(0));
    const auto mined_blocks = static_cast<std::uint32_t>(state.range(1));
    const Config& source = bench_chain(chain_blocks);
    // A copy, so the other benchmarks keep their chain length: a directory
    // of its own name (a chain of 20,000 blocks grown by 200 is 216 MB),
    // removed at exit whatever path the run leaves by, and removed by the
    // next run should this one be killed.
    const auto dir =
        testing::temp_dir_removed_at_exit("vove-mine-on-stored-chain-bench-" + std::to_string(chain_blocks));
    Config config = source;
    config.node.data_dir = dir.string();
    Hash20 miner_hash{};
    miner_hash.fill(0x17);
    const Address miner{config.network.address_prefix, miner_hash};
    const OfflineNode node;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(storage_paths(source).chain, storage_paths(config).chain);
        StoredChain chain = open_stored_chain(config, feature_hooks()).value();
        std::streambuf* out = std::cout.rdbuf(nullptr);  // the "mined height=" lines
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; i < mined_blocks; ++i) {
            if (auto mined = mine_one_block(config, node, miner, chain); !mined) {
                std::cout.rdbuf(out);
                state.SkipWithError(mined.error().display_chain().c_str());
                return;
            }
        }
        const double mining = seconds_since(start);

        state.PauseTiming();
        std::cout.rdbuf(out);
        constexpr int kSaves = 5;
        const auto saves = std::chrono::steady_clock::now();
        for (int i = 0; i < kSaves; ++i) benchmark::DoNotOptimize(save_chain_state(config, chain.loaded.state));
        const double save = seconds_since(saves) / kSaves;
        state.counters["save_s"] = save;
        state.counters["per_block_s"] = mining / mined_blocks;
        state.counters["vs_saves"] = mining / (save * mined_blocks);
        state.ResumeTiming();
    }
    // The next length's copy needs the room more than the exit does.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MineOnStoredChain)
    ->Args({2000, 50})
    ->Args({20000, 200})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace vove
