// Coin selection and balances over a large UTXO set: the walk touches every
// coin, so the per-coin cost (one script test and one key-hash lookup) is
// what matters, never a public-key parse per coin. Then `send` as a whole
// with a wallet of many small coins.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "config/config.h"
#include "bench_chains.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/hash.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "sync/peer_node_services.h"
#include "wallet/commands.h"
#include "wallet/coins.h"
#include "wallet/outbox.h"
#include "wallet/payments.h"
#include "wallet/wallet_file.h"
#include "timing.h"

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

// `send` paying out a wallet of 1,800 small coins in one transaction, as the
// command runs it with p2p off: open the chain, select every coin, sign 1,800
// inputs, accept the transaction into the mempool, save chain.json and record
// it in the outbox. Each iteration starts from the same data directory and
// with no signature remembered, as a fresh process would, and times the
// send's floor ("vs_floor") before the send.

constexpr std::size_t kSendCoins = 1'800;
constexpr std::size_t kCoinsPerPayment = 200;  // below the per-transaction output cap
constexpr std::uint64_t kSmallCoinAtoms = 10'000;
constexpr std::uint64_t kSendFeeAtoms = 1'000;

// A pristine data directory (chain, wallet) and a working copy each
// iteration starts from, both under one directory removed at exit.
struct SendFixture {
    std::filesystem::path pristine;
    vove::Config config;
    std::string recipient;
    std::string amount;

    SendFixture() {
        const auto root = vove::testing::temp_dir_removed_at_exit("vove-send-bench");
        pristine = root / "pristine";
        config = vove::bench_config(root / "work");
        vove::Config made = vove::bench_config(pristine);

        ::setenv("ZAV_ALLOW_PLAINTEXT_WALLET", "1", 1);
        vove::WalletKey key = make_key(0x77);
        key.label = "default";
        vove::WalletFile wallet = vove::new_wallet_file(made);
        wallet.keys.push_back(key);
        wallet.default_index = 0;

        // Once coinbases 1..9 are mature, one block pays 1,800 coins to the wallet.
        constexpr std::uint32_t kPayments = kSendCoins / kCoinsPerPayment;
        vove::SyntheticChain chain = vove::SyntheticChain::start(made).value();
        const std::uint32_t maturity = made.consensus.coinbase_maturity;
        for (std::uint32_t h = 1; h <= maturity + kPayments; ++h) chain.add_block().value();
        const vove::Address owner = *vove::parse_address(key.address);
        std::vector<vove::Transaction> payments;
        for (std::uint32_t p = 0; p < kPayments; ++p) {
            const vove::OutPoint coinbase = vove::outpoint_of(chain.state().blocks[p + 1].transactions[0], 0);
            payments.push_back(
                chain.pay(coinbase, owner, std::vector<std::uint64_t>(kCoinsPerPayment, kSmallCoinAtoms), 1000)
                    .value());
        }
        chain.add_block(std::move(payments)).value();
        std::filesystem::create_directories(pristine);
        vove::save_chain_state(made, chain.state()).value();
        vove::save_wallet(made, wallet).value();

        vove::Hash20 stranger{};
        stranger.fill(0x42);
        recipient = vove::format_address(vove::Address{made.network.address_prefix, stranger});
        // Every coin less the fee: the selection must take all of them.
        amount = vove::format_coin_amount(kSendCoins * kSmallCoinAtoms - kSendFeeAtoms);
    }
    void reset_work_dir() const {
        const std::filesystem::path work = config.node.data_dir;
        std::filesystem::remove_all(work);
        std::filesystem::copy(pristine, work, std::filesystem::copy_options::recursive);
    }
};

// Swallows what the command prints for the span of one send.
class QuietStreams {
public:
    QuietStreams() : out_(std::cout.rdbuf(sink_.rdbuf())), err_(std::cerr.rdbuf(sink_.rdbuf())) {}
    ~QuietStreams() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    std::ostringstream sink_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// The floor of a send, its parts timed one by one from the same data
// directory: the chain open with the wallet, the signing of every input,
// one verification of the signed transaction's signatures across cores
// (nothing remembered) and a save of chain.json.
double send_floor_seconds(const SendFixture& fixture) {
    const vove::Config& config = fixture.config;
    fixture.reset_work_dir();
    vove::forget_kept_chain();
    vove::forget_remembered_signatures();
    std::optional<vove::StoredChain> stored;
    std::optional<vove::WalletFile> wallet;
    const double open_s = vove::bench::timed([&] {
        stored = vove::open_stored_chain(config, vove::feature_hooks()).value();
        wallet = vove::load_wallet(config).value();
    });
    const std::uint64_t target = kSendCoins * kSmallCoinAtoms;
    const vove::CoinSelection selection =
        vove::select_spendable_coins(wallet->keys, stored->loaded.state, config.consensus.coinbase_maturity, target)
            .value();
    const vove::Address recipient = *vove::parse_address(fixture.recipient);
    std::optional<vove::Transaction> tx;
    const double sign_s = vove::bench::timed([&] {
        std::vector<vove::TxOut> payments{vove::TxOut{target - kSendFeeAtoms, vove::build_p2pkh_script(recipient)}};
        tx = vove::build_payment_tx(*wallet, config, std::move(payments), selection, target).value();
    });
    vove::forget_remembered_signatures();
    const vove::Transaction* const txs[] = {&*tx};
    const double verify_s = vove::bench::timed([&] { vove::preverify_transaction_signatures(txs); });
    const double save_s = vove::bench::timed([&] { vove::save_chain_state(config, stored->loaded.state).value(); });
    return open_s + sign_s + verify_s + save_s;
}

void BM_SendWith1800Inputs(benchmark::State& state) {
    static const SendFixture fixture;
    const std::string fee = vove::format_coin_amount(kSendFeeAtoms);
    std::vector<double> send_s, floor_s;
    double cpu_s = 0;
    for (auto _ : state) {
        floor_s.push_back(send_floor_seconds(fixture));
        fixture.reset_work_dir();
        vove::forget_kept_chain();
        vove::forget_remembered_signatures();
        const double cpu_before = vove::bench::process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        vove::Status sent;
        {
            const QuietStreams quiet;
            sent = vove::cmd_send(fixture.config, vove::peer_node_services(), fixture.recipient,
                                  fixture.amount, fee);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!sent) state.SkipWithError(sent.error().display_chain().c_str());
        state.SetIterationTime(seconds);
        send_s.push_back(seconds);
        cpu_s += vove::bench::process_cpu_seconds() - cpu_before;
    }
    state.counters["inputs"] = static_cast<double>(kSendCoins);
    // Every thread's processor time: what the send costs whatever the load.
    state.counters["cpu_s"] = cpu_s / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = vove::bench::median(floor_s) * 1e3;
    state.counters["vs_floor"] = vove::bench::median(send_s) / vove::bench::median(floor_s);
}
BENCHMARK(BM_SendWith1800Inputs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same send taken apart, to show where its time goes: the chain open,
// the selection, the signing, the acceptance with its save, the outbox.
void BM_SendWith1800InputsByStage(benchmark::State& state) {
    static const SendFixture fixture;
    const vove::Config& config = fixture.config;
    const vove::Address recipient = *vove::parse_address(fixture.recipient);
    const std::uint64_t target = kSendCoins * kSmallCoinAtoms;
    std::map<std::string, double> seconds;
    for (auto _ : state) {
        fixture.reset_work_dir();
        vove::forget_remembered_signatures();
        auto mark = std::chrono::steady_clock::now();
        const auto lap = [&](const char* stage) {
            const auto now = std::chrono::steady_clock::now();
            seconds[stage] += std::chrono::duration<double>(now - mark).count();
            mark = now;
        };
        vove::StoredChain stored = vove::open_stored_chain(config, vove::feature_hooks()).value();
        const vove::WalletFile wallet = vove::load_wallet(config).value();
        lap("open_s");
        const vove::CoinSelection selection =
            vove::select_spendable_coins(wallet.keys, stored.loaded.state, config.consensus.coinbase_maturity, target)
                .value();
        lap("select_s");
        std::vector<vove::TxOut> payments{vove::TxOut{target - kSendFeeAtoms, vove::build_p2pkh_script(recipient)}};
        const vove::Transaction tx =
            vove::build_payment_tx(wallet, config, std::move(payments), selection, target).value();
        lap("sign_s");
        vove::Hash32 txid{};
        vove::update_chain(config, stored, [&](vove::LoadedChain& current) -> vove::Status {
            lap("relock_s");
            txid = VOVE_TRY(vove::accept_to_mempool(current, tx, config));
            lap("accept_s");
            return {};
        }).value();
        lap("save_s");
        vove::record_and_relay_pending_tx(config, vove::peer_node_services(), stored.loaded.state.blocks.size(), tx,
                                          txid, "cli-send-zav");
        lap("outbox_s");
    }
    for (const auto& [stage, total] : seconds) state.counters[stage] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SendWith1800InputsByStage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
