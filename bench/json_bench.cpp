#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "paths.h"
#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "support/files.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

// A 20,000-block chain in memory: each block a coinbase and one signed
// payment with one input and two outputs (payment and change).
const std::vector<Block>& bench_chain() {
    static const std::vector<Block> blocks = [] {
        const std::filesystem::path source = bench::source_dir();
        static Config config = *parse_config_text(*testing::read_file(source / "config" / "regtest.toml"));
        config.consensus.coinbase_maturity = 1;
        auto chain = *SyntheticChain::start(config);
        const Address payee{config.network.address_prefix, Hash20{}};
        (void)*chain.add_block();
        for (int i = 2; i < 20000; ++i) {
            const Block& prev = chain.state().blocks.back();
            const Transaction pay =
                *chain.pay(outpoint_of(prev.transactions[0], 0), payee, {100000}, 1000);
            (void)*chain.add_block({pay});
        }
        return chain.state().blocks;
    }();
    return blocks;
}

void BM_ChainJsonWritePretty(benchmark::State& state) {
    const auto& blocks = bench_chain();
    std::size_t bytes = 0;
    for (auto _ : state) {
        JsonWriter w(JsonStyle::pretty, 64 << 20);
        write_json(w, blocks);
        bytes = w.size();
        benchmark::DoNotOptimize(w.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ChainJsonWritePretty)->Unit(benchmark::kMillisecond);

void BM_ChainJsonWriteCompact(benchmark::State& state) {
    const auto& blocks = bench_chain();
    std::size_t bytes = 0;
    for (auto _ : state) {
        JsonWriter w(JsonStyle::compact, 32 << 20);
        write_json(w, blocks);
        bytes = w.size();
        benchmark::DoNotOptimize(w.view().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ChainJsonWriteCompact)->Unit(benchmark::kMillisecond);

// The save's text of the same blocks (chain.json's writer, across cores)
// handed to a sink that keeps nothing: the writer's own cost, without the
// disk's. The writers' buffers are made anew every iteration, as a save
// makes them.
void BM_ChainJsonSaveTextOnly(benchmark::State& state) {
    ChainState chain;
    chain.network = "regtest";
    chain.blocks = bench_chain();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        (void)write_chain_json_to(chain, [&](std::string_view piece) -> Status {
            bytes += piece.size();
            return {};
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ChainJsonSaveTextOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainJsonReadPretty(benchmark::State& state) {
    const std::string text = to_json(bench_chain(), JsonStyle::pretty, 64 << 20);
    for (auto _ : state) {
        auto blocks = deserialize_block(text);
        if (!blocks || blocks->size() != bench_chain().size()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ChainJsonReadPretty)->Unit(benchmark::kMillisecond);

void BM_ChainJsonReadCompact(benchmark::State& state) {
    const std::string text = to_json(bench_chain(), JsonStyle::compact, 32 << 20);
    for (auto _ : state) {
        auto blocks = read_json<std::vector<Block>>(text, JsonOrigin::message);
        if (!blocks) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ChainJsonReadCompact)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
