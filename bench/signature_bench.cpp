#include <benchmark/benchmark.h>

#include "ledger/hash.h"
#include "ledger/signature.h"

namespace vove {
namespace {

constexpr int kKeys = 64;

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

void BM_VerifyEcdsa(benchmark::State& state) {
    const Fixture& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % kKeys;
        bool ok = verify_ecdsa(f.pubs[k], f.sigs[k], f.hashes[k]);
        if (!ok) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyEcdsa)->ThreadRange(1, 4)->UseRealTime();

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
