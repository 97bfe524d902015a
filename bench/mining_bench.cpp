// The nonce loop against the plain midstate header hash it is built on: the
// loop's only extra work per attempt is the target compare and the duty-cycle
// bookkeeping, so its rate should stay close to the plain rate.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "ledger/hash.h"
#include "mining/nonce_search.h"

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

}  // namespace
