// The nonce loop against the plain midstate header hash it is built on: the
// loop's only extra work per attempt is the target compare and the duty-cycle
// bookkeeping, so its rate should stay close to the plain rate. Also the
// cost of building one block around a large mempool.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "paths.h"
#include "config/config.h"
#include "ledger/hash.h"
#include "ledger/loaded_chain.h"
#include "ledger/signature_cache.h"
#include "lib/features.h"
#include "mining/block_template.h"
#include "mining/nonce_search.h"
#include "support/files.h"
#include "support/process_memory.h"
#include "support/synthetic_chain.h"

namespace {

std::array<std::uint8_t, 80> sample_header() {
    std::array<std::uint8_t, 80> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return h;
}

constexpr std::uint32_t kChunk = 4096;

void BM_MiningPlainMidstateHash(benchmark::State& state) {
    const auto header = sample_header();
    const vove::HeaderHasher hasher(header);
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kChunk; ++i) {
            auto h = hasher.hash_with_nonce(nonce++);
            benchmark::DoNotOptimize(h);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_MiningPlainMidstateHash);

void no_sleep(std::uint64_t) {}

// A target no hash meets, so every nonce of the chunk is tried; duty 99 keeps
// the sleep bookkeeping in the loop without sleeping for real.
void BM_MiningNonceSearch(benchmark::State& state) {
    const auto header = sample_header();
    const vove::HeaderHasher hasher(header);
    const vove::PowTarget target{};  // zero: unreachable
    std::uint64_t attempts = 0;
    std::uint32_t first = 0;
    for (auto _ : state) {
        auto r = vove::search_nonce_range(hasher, target, first, first + (kChunk - 1), attempts, 99,
                                          no_sleep);
        benchmark::DoNotOptimize(r);
        first += kChunk;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_MiningNonceSearch);

// Building one block from a mempool of signed payments: the template's
// ordered checks, then the whole-block check of the assembled block. Each
// payment's signature is verified once per build, so assembling should add
// much less than the template itself costs. Each build starts with no
// signature remembered, as `mine` meets the mempool it reads from
// chain.json; the ...RememberedSignatures runs build over signatures the
// process already verified, as a node's miner does over the mempool it
// accepted.

std::filesystem::path source_dir() { return vove::bench::source_dir(); }

struct TemplateFixture {
    vove::Config config;
    vove::LoadedChain chain;
    vove::Address payee;

    explicit TemplateFixture(std::size_t payments) {
        config = vove::parse_config_text(vove::testing::read_file(source_dir() / "config" / "regtest.toml").value())
                     .value();
        config.p2p.enabled = false;
        config.consensus.coinbase_maturity = 1;
        vove::SyntheticChain synthetic = vove::SyntheticChain::start(config).value();
        synthetic.add_block().value();
        synthetic.add_block().value();
        // Block 2 splits block 1's coinbase into one coin per payment.
        const vove::Block& first = synthetic.state().blocks[1];
        const std::uint64_t each = first.transactions[0].outputs[0].value / (payments + 1);
        const auto split = synthetic
                               .pay(vove::outpoint_of(first.transactions[0], 0), synthetic.miner(),
                                    std::vector<std::uint64_t>(payments, each), 10'000)
                               .value();
        synthetic.add_block({split}).value();
        synthetic.add_block().value();
        vove::Hash20 someone{};
        someone.fill(0x42);
        payee = vove::Address{config.network.address_prefix, someone};
        for (std::uint32_t i = 0; i < payments; ++i)
            synthetic.state().mempool.push_back(
                synthetic.pay(vove::outpoint_of(split, i), payee, {each / 2}, 2'000).value());
        chain = vove::fold_chain(synthetic.state(), vove::feature_hooks(), config).value();
    }
};

std::uint32_t height_of(const TemplateFixture& f) { return static_cast<std::uint32_t>(f.chain.state.blocks.size()); }

// One template (and with `assemble` the block around it) per iteration.
void build_block(benchmark::State& state, bool assemble, bool remembered) {
    const TemplateFixture f(static_cast<std::size_t>(state.range(0)));
    const std::uint32_t height = height_of(f);
    const std::uint32_t time = f.chain.state.blocks.back().header.time + 1;
    if (remembered) (void)vove::select_block_template_txs(f.chain, f.config, height, std::nullopt).value();
    for (auto _ : state) {
        if (!remembered) {
            state.PauseTiming();
            vove::forget_remembered_signatures();
            state.ResumeTiming();
        }
        auto tmpl = vove::select_block_template_txs(f.chain, f.config, height, std::nullopt).value();
        if (assemble) benchmark::DoNotOptimize(vove::assemble_block(f.chain, f.config, height, f.payee, 0, tmpl, time).value());
        benchmark::DoNotOptimize(tmpl);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MiningTemplateAndAssemble(benchmark::State& state) { build_block(state, true, false); }
BENCHMARK(BM_MiningTemplateAndAssemble)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MiningTemplateOnly(benchmark::State& state) { build_block(state, false, false); }
BENCHMARK(BM_MiningTemplateOnly)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MiningTemplateAndAssembleRememberedSignatures(benchmark::State& state) { build_block(state, true, true); }
BENCHMARK(BM_MiningTemplateAndAssembleRememberedSignatures)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MiningTemplateOnlyRememberedSignatures(benchmark::State& state) { build_block(state, false, true); }
BENCHMARK(BM_MiningTemplateOnlyRememberedSignatures)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
