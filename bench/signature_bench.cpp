#include <benchmark/benchmark.h>

#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "support/process_memory.h"

namespace vove {
namespace {

// Signatures per thread of BM_VerifyEcdsa: each is checked once, then the
// process forgets them all before the next round (the pause is spread over
// this many verifications).
constexpr int kPerThread = 256;
constexpr int kMaxThreads = 4;
constexpr int kKeys = kPerThread * kMaxThreads;

struct Fixture {
    std::vector<SecretKey> keys;
    std::vector<CompressedPublicKey> pubs;
    std::vector<Hash32> hashes;
    std::vector<Bytes> sigs;
    Fixture() {
        for (int i = 0; i < kKeys; ++i) {
            keys.push_back(generate_secret_key());
            pubs.push_back(derive_compressed_public_key(keys.back()));
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            hashes.push_back(sha256(std::span(&b, 1)));
            sigs.push_back(sign_ecdsa_der(keys.back(), hashes.back()));
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// verify_ecdsa_cached on a signature the process has not seen, as a new
// transaction meets it: each thread checks its own signatures once, and the
// process's memory of verified signatures is cleared before any comes round
// again.
void BM_VerifyEcdsa(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::size_t first = static_cast<std::size_t>(state.thread_index()) * kPerThread;
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == kPerThread) {
            state.PauseTiming();
            forget_remembered_signatures();
            state.ResumeTiming();
            i = 0;
        }
        const std::size_t k = first + i++;
        bool ok = verify_ecdsa_cached(f.pubs[k], f.sigs[k], f.hashes[k]);
        if (!ok) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyEcdsa)->ThreadRange(1, kMaxThreads)->UseRealTime();

// verify_ecdsa_cached on signatures the process already verified: the lookup in
// its memory of verified signatures that spares the curve arithmetic.
void BM_VerifyEcdsaRemembered(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::size_t first = static_cast<std::size_t>(state.thread_index()) * kPerThread;
    for (std::size_t k = first; k < first + kPerThread; ++k) verify_ecdsa_cached(f.pubs[k], f.sigs[k], f.hashes[k]);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = first + i++ % kPerThread;
        bool ok = verify_ecdsa_cached(f.pubs[k], f.sigs[k], f.hashes[k]);
        if (!ok) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyEcdsaRemembered)->ThreadRange(1, kMaxThreads)->UseRealTime();

void BM_SignEcdsa(benchmark::State& state) {
    const Fixture& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % kKeys;
        benchmark::DoNotOptimize(sign_ecdsa_der(f.keys[k], f.hashes[k]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignEcdsa);

}  // namespace
}  // namespace vove
