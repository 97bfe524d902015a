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

namespace vove {
namespace {

std::filesystem::path source_dir() {
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) return env;
    return std::filesystem::path(__FILE__).parent_path().parent_path();
}

Config bench_config(const std::filesystem::path& data_dir) {
    Config config = parse_config_text(platform::read_file(source_dir() / "config" / "regtest.toml").value()).value();
    config.node.data_dir = data_dir.string();
    config.p2p.enabled = false;
    return config;
}

// One chain per length, written once per process.
const Config& chain_of(std::uint32_t blocks) {
    static std::map<std::uint32_t, Config> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vove-replay-bench-" + std::to_string(::getpid()) + "-" + std::to_string(blocks));
    std::filesystem::remove_all(dir);
    Config config = bench_config(dir);
    SyntheticChain chain = SyntheticChain::start(config).value();
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    std::optional<OutPoint> coin;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs;
        if (!coin && h > config.consensus.coinbase_maturity)
            coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
        if (coin) {
            Transaction payment = chain.pay(*coin, payee, {1000}, 1000).value();
            coin = outpoint_of(payment, 1);
            txs.push_back(std::move(payment));
        }
        chain.add_block(std::move(txs)).value();
    }
    save_chain_state(config, chain.state()).value();
    return made.emplace(blocks, config).first->second;
}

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
