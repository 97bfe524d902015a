// Coin selection and balances over a large UTXO set: the walk touches every
// coin, so the per-coin cost (one script test and one key-hash lookup) is
// what matters, never a public-key parse per coin.

#include <benchmark/benchmark.h>

#include <array>

#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "wallet/coins.h"

namespace {

vove::WalletKey make_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> raw{};
    raw[0] = 0x21;
    raw[31] = seed;
    const vove::SecretKey secret = *vove::secret_key_from_bytes(raw);
    const auto pub = vove::derive_compressed_public_key(secret);
    vove::WalletKey key;
    key.address = vove::format_address(vove::Address{"rzav", vove::hash160(pub)});
    key.public_key_hex = vove::encode_hex(pub);
    key.secret_key_hex = vove::encode_hex(secret.bytes);
    return key;
}

// `coins` pay-to-public-key-hash outputs to strangers, one in 100 to the wallet.
struct Fixture {
    std::vector<vove::WalletKey> keys;
    vove::ChainState chain;
    explicit Fixture(std::size_t coins, std::size_t key_count) {
        for (std::size_t i = 0; i < key_count; ++i) keys.push_back(make_key(static_cast<std::uint8_t>(i + 1)));
        chain.blocks.resize(10);
        for (std::size_t i = 0; i < coins; ++i) {
            vove::OutPoint at;
            for (std::size_t b = 0; b < 8; ++b) at.txid[b] = static_cast<std::uint8_t>(i >> (8 * b));
            vove::Hash20 stranger{};
            stranger[0] = static_cast<std::uint8_t>(i);
            stranger[1] = static_cast<std::uint8_t>(i >> 8);
            const vove::Bytes script =
                i % 100 == 0 ? vove::build_p2pkh_script(*vove::parse_address(keys[i % key_count].address))
                             : vove::build_p2pkh_script(vove::Address{"rzav", stranger});
            chain.utxos[at] = vove::CoinRecord{vove::TxOut{1000, script}, 1, false};
        }
    }
};

void BM_SelectWholeWalk(benchmark::State& state) {
    const Fixture f(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        // Unreachable target: the walk covers every coin.
        auto selection = vove::select_spendable_coins(f.keys, f.chain, 100, ~std::uint64_t{0});
        benchmark::DoNotOptimize(selection);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectWholeWalk)->Args({100'000, 1})->Args({100'000, 64});

void BM_WalletBalance(benchmark::State& state) {
    const Fixture f(static_cast<std::size_t>(state.range(0)), 64);
    for (auto _ : state) {
        auto balance = vove::wallet_balance(f.keys, f.chain, 100, true);
        benchmark::DoNotOptimize(balance);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalletBalance)->Arg(100'000);

}  // namespace
