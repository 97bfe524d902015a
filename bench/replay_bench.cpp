// Opening a chain: the full replay of N blocks, each with a coinbase and one
// signed one-in-two-out payment (from the block after coinbase maturity on),
// from chain.json in a temporary data directory. The 20,000-block run should
// take at most 2.2 times the 10,000-block run (linear replay), and the
// phases (read and parse, replay, write) are timed on their own too.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "mining/synthetic_chain.h"
#include "platform/files.h"
#include "bench_chains.h"

namespace vove {
namespace {

const Config& chain_of(std::uint32_t blocks) { return bench_chain(blocks); }

void BM_OpenChainState(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenChainState)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadAndParseChainJson(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto text = platform::read_file(storage_paths(config).chain);
        auto record = parse_chain_json(*text);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadAndParseChainJson)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplayOnly(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(replay_and_verify_chain(chain, config, feature_hooks()));
}
BENCHMARK(BM_ReplayOnly)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveChainState(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(save_chain_state(config, chain));
}
BENCHMARK(BM_SaveChainState)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vove

namespace vove {
namespace {

void BM_ChainJsonText(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(chain_json_text(chain));
}
BENCHMARK(BM_ChainJsonText)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vove
