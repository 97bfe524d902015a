#include <benchmark/benchmark.h>

#include "ledger/encoding.h"
#include "ledger/hash.h"

namespace vove {
namespace {

BlockHeader sample_header() {
    BlockHeader h;
    h.version = 1;
    h.prev_block_hash.fill(0x5a);
    h.merkle_root.fill(0xc3);
    h.time = 1700000000;
    h.bits = 0x1f00ffff;
    return h;
}

void BM_HeaderHashPlain(benchmark::State& state) {
    BlockHeader h = sample_header();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash_block_header(h));
        ++h.nonce;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeaderHashPlain);

void BM_HeaderHashMidstate(benchmark::State& state) {
    const HeaderHasher hasher(header_bytes(sample_header()));
    std::uint32_t nonce = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hasher.hash_with_nonce(nonce++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeaderHashMidstate);

void BM_TxidOneInTwoOut(benchmark::State& state) {
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{OutPoint{Hash32{1, 2, 3}, 1}, Bytes(37 + 71, 0x30), 0xffffffff});
    tx.outputs.push_back(TxOut{150000000, Bytes(25, 0x76)});
    tx.outputs.push_back(TxOut{49990000, Bytes(25, 0x76)});
    for (auto _ : state) benchmark::DoNotOptimize(compute_txid(tx));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TxidOneInTwoOut);

}  // namespace
}  // namespace vove
