// The explorer under load: a server on a loopback port over a 20,000-block
// synthetic chain (gen_chain's shape: a coinbase and one payment per block,
// so the payee address holds 20,000 outputs), answered through the real
// chain source, one connection per request. Reports requests per second and
// the p50/p99 latency of "/", the summary, block 10000, one transaction and
// the payee's address view, with the file unchanged between requests.
//
// Targets: the p99 of each view at most 3x the p99 of "/"; with one client
// per core at least 1.5x the throughput of one client; the indexes at most
// 0.25x the full open; a reload after one appended block at most 1.5x
// parsing chain.json. `wrk --latency` gives
// the same figures from outside (tools/explorer_load.sh).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "paths.h"
#include "config/config.h"
#include "explorer/server.h"
#include "explorer/sources.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "ledger/tx_checks.h"
#include "lib/features.h"
#include "platform/files.h"
#include "platform/net.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

constexpr std::uint32_t kBlocks = 20'000;

std::filesystem::path source_dir() { return vove::bench::source_dir(); }

struct Served {
    Config config;
    std::string tx_target;
    std::string address_target;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    platform::TcpListener listener;
    std::thread thread;
};

// The chain, written once, and a server over it for the whole process.
Served& served() {
    static Served* s = [] {
        auto* out = new Served;
        out->config = parse_config_text(testing::read_file(source_dir() / "config" / "regtest.toml").value()).value();
        const auto dir = testing::temp_dir_removed_at_exit("vove-explorer-bench");
        out->config.node.data_dir = dir.string();
        out->config.p2p.enabled = false;
        SyntheticChain chain = SyntheticChain::start(out->config).value();
        Hash20 payee_hash{};
        payee_hash.fill(0x42);
        const Address payee{out->config.network.address_prefix, payee_hash};
        std::optional<OutPoint> spendable;
        const std::uint32_t maturity = std::max<std::uint32_t>(out->config.consensus.coinbase_maturity, 1);
        for (std::uint32_t h = 1; h <= kBlocks; ++h) {
            std::vector<Transaction> txs;
            if (!spendable && h > maturity) spendable = outpoint_of(chain.state().blocks[1].transactions[0], 0);
            if (spendable) {
                Transaction pay = chain.pay(*spendable, payee, {1000}, 1000).value();
                spendable = outpoint_of(pay, 1);
                txs.push_back(std::move(pay));
            }
            chain.add_block(std::move(txs)).value();
        }
        std::filesystem::create_directories(dir);
        save_chain_state(out->config, chain.state()).value();
        const auto& mid = chain.state().blocks[kBlocks / 2].transactions.back();
        out->tx_target = "/api/v1/tx/" + hash_to_hex(compute_txid(mid));
        out->address_target = "/api/v1/address/" + format_address(payee);

        out->listener = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0")).value();
        out->port = out->listener.local_address()->port;
        out->thread = std::thread([out] {
            serve_explorer(out->config, out->listener, ExplorerServerOptions{}, out->stop,
                           default_explorer_sources(out->config));
        });
        return out;
    }();
    return *s;
}

// One request on its own connection; false when no complete answer came.
bool fetch(std::uint16_t port, const std::string& target) {
    auto stream = platform::TcpStream::connect(
        *platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port)), std::chrono::seconds(5));
    if (!stream) return false;
    if (!stream->write_all("GET " + target + " HTTP/1.1\r\nHost: bench\r\n\r\n")) return false;
    (void)stream->set_read_timeout(std::chrono::seconds(60));
    char buffer[65536];
    std::size_t total = 0;
    for (;;) {
        auto n = stream->read(buffer, sizeof buffer);
        if (!n) return false;
        if (*n == 0) break;
        total += *n;
    }
    return total > 0;
}

void report_latencies(benchmark::State& state, std::vector<double>& ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void run_view(benchmark::State& state, const std::string& target) {
    Served& s = served();
    fetch(s.port, target);  // the first request loads the chain
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!fetch(s.port, target)) state.SkipWithError("no answer");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    report_latencies(state, ms);
}

void BM_ExplorerIndex(benchmark::State& state) { run_view(state, "/"); }
void BM_ExplorerSummary(benchmark::State& state) { run_view(state, "/api/v1/summary"); }
void BM_ExplorerBlock(benchmark::State& state) { run_view(state, "/api/v1/block/10000"); }
void BM_ExplorerTx(benchmark::State& state) { run_view(state, served().tx_target); }
void BM_ExplorerAddress(benchmark::State& state) { run_view(state, served().address_target); }

// Throughput of `clients` concurrent clients, each one connection per request.
void BM_ExplorerClients(benchmark::State& state) {
    Served& s = served();
    fetch(s.port, "/api/v1/block/10000");
    const int clients = static_cast<int>(state.range(0));
    std::uint64_t done = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> count{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    if (fetch(s.port, "/api/v1/block/10000")) ++count;
            });
        for (auto& t : threads) t.join();
        done += count;
    }
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

// The cost of the kept chain's indexes against the full open they follow,
// and of a reload after one appended block against parsing chain.json.
// As a fresh explorer meets it: no signature remembered from the run before.
void BM_ExplorerFullOpen(benchmark::State& state) {
    Served& s = served();
    for (auto _ : state) {
        forget_remembered_signatures();
        state.SetIterationTime(
            bench::timed([&] { benchmark::DoNotOptimize(open_stored_chain(s.config, feature_hooks()).value()); }));
    }
}

void BM_ExplorerIndexBuild(benchmark::State& state) {
    Served& s = served();
    const auto loaded = std::make_shared<const LoadedChain>(open_stored_chain(s.config, feature_hooks()).value().loaded);
    for (auto _ : state) {
        ExplorerChain chain(loaded, s.config);
        benchmark::DoNotOptimize(chain.find_tx(Hash32{}));
        benchmark::DoNotOptimize(chain.address("none"));
        benchmark::DoNotOptimize(chain.figures());
    }
}

PersistedChainState read_and_parse_chain_json(const Config& config) {
    const platform::MappedFile mapped = platform::map_file_checked(storage_paths(config).chain).value();
    return parse_chain_json_parallel(mapped.text()).value();
}

// A reload after one appended block against reading and parsing chain.json
// ("vs_parse", at most 1.5). The time is the reload's.
void BM_ExplorerReloadOneAppended(benchmark::State& state) {
    Served& s = served();
    const LoadedChain full = open_stored_chain(s.config, feature_hooks()).value().loaded;
    LoadedChain base = full;
    base.state.blocks.pop_back();  // only the blocks are compared and the last one replayed
    base.features = fold_feature_state(base.state.blocks, feature_hooks(), s.config).value();
    base.state.utxos.clear();
    for (std::uint32_t h = 1; h < base.state.blocks.size(); ++h)
        for (std::size_t i = 0; i < base.state.blocks[h].transactions.size(); ++i)
            (void)apply_tx_to_utxo(base.state.blocks[h].transactions[i], base.state.utxos, h, i == 0);
    // Alternated with the baseline, both on every core and with nothing
    // remembered from the run before.
    std::vector<double> reload_s, parse_s;
    for (auto _ : state) {
        forget_remembered_signatures();
        parse_s.push_back(bench::timed([&] { benchmark::DoNotOptimize(read_and_parse_chain_json(s.config)); }));
        forget_remembered_signatures();
        reload_s.push_back(bench::timed(
            [&] { benchmark::DoNotOptimize(open_stored_chain_after(s.config, feature_hooks(), base).value()); }));
        state.SetIterationTime(reload_s.back());
    }
    state.counters["parse_ms"] = bench::median(parse_s) * 1e3;
    state.counters["vs_parse"] = bench::median(reload_s) / bench::median(parse_s);
}

// Reading chain.json and parsing it as the reload does (the file mapped, the
// reader across cores).
void BM_ExplorerParseChainJson(benchmark::State& state) {
    const Config& config = served().config;
    for (auto _ : state) benchmark::DoNotOptimize(read_and_parse_chain_json(config));
}

BENCHMARK(BM_ExplorerFullOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ExplorerIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExplorerReloadOneAppended)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ExplorerParseChainJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExplorerIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorerSummary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorerBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorerTx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorerAddress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExplorerClients)->Arg(1)->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vove
