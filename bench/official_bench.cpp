// Official repairs of a 20,000-block chain (a coinbase and one signed
// payment per block), "downloaded" by the fake curl of tests/support (a file
// copy): the full snapshot onto a genesis-only chain and onto a forked
// 100-block chain, and a 20,000-block tail onto a genesis-only chain.
//
// Target: each at most 1.6 times BM_OfficialOpenChainState of the same chain
// (the floor: one parse, one replay, one save).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "config/network_params.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "mining/synthetic_chain.h"
#include "sync/official_apply.h"
#include "sync/official_files.h"
#include "bench_chains.h"

namespace vove {
namespace {

constexpr std::uint32_t kBlocks = 20'000;

struct OfficialBench {
    std::filesystem::path root;
    Config config;  // "testnet" on regtest bits
    ChainState official;
    ChainState genesis_only;
    ChainState forked;
    std::filesystem::path official_data;  // a data directory holding the official chain
};

std::string url(const Config& config, std::string_view path) {
    return "https://" + std::string(kOfficialDownloadHost) + "/" + config.network.name + std::string(path);
}

OfficialBench& bench() {
    static OfficialBench* b = [] {
        auto* out = new OfficialBench;
        out->root = testing::temp_dir_removed_at_exit("vove-official-bench");
        std::filesystem::create_directories(out->root / "bin");
        std::filesystem::create_directories(out->root / "tmp");
        out->config = bench_config(out->root / "data");
        out->config.network.name = "testnet";

        SyntheticChain chain = SyntheticChain::start(out->config).value();
        out->genesis_only = chain.state();
        Hash20 payee_hash{};
        payee_hash.fill(0x42);
        const Address payee{out->config.network.address_prefix, payee_hash};
        std::optional<OutPoint> coin;
        for (std::uint32_t h = 1; h <= kBlocks; ++h) {
            std::vector<Transaction> txs;
            if (!coin && h > out->config.consensus.coinbase_maturity)
                coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
            if (coin) {
                Transaction payment = chain.pay(*coin, payee, {1000}, 1000).value();
                coin = outpoint_of(payment, 1);
                txs.push_back(std::move(payment));
            }
            chain.add_block(std::move(txs)).value();
            if (h == 50) {
                // A branch of its own from block 51 on, 100 blocks high: its
                // blocks carry no payment, so none equals an official one.
                SyntheticChain fork = chain;
                for (int i = 0; i < 50; ++i) fork.add_block().value();
                out->forked = fork.state();
            }
        }
        out->official = chain.state();

        // The operator's files and the fake client that serves them.
        const auto files = out->root / "files";
        std::filesystem::create_directories(files);
        std::ofstream(files / "chain.json") << chain_json_text(out->official);
        OfficialTailSnapshot tail{"testnet", 1, kBlocks,
                                  hash_to_hex(hash_block_header(out->official.blocks.back().header)), {}};
        tail.blocks.assign(out->official.blocks.begin() + 1, out->official.blocks.end());
        std::ofstream(files / "tail.json") << to_json(tail, JsonStyle::compact, 1 << 20);
        std::ofstream(files / "tip.json") << "{\"network\":\"testnet\",\"height\":" << kBlocks << ",\"tip_hash\":\""
                                          << tail.tip_hash << "\"}";
        std::ofstream(out->root / "routes.tsv")
            << url(out->config, "/snapshots/chain.json") << "\tserve\t" << (files / "chain.json").string() << "\n"
            << url(out->config, "/snapshots/tip.json") << "\tserve\t" << (files / "tip.json").string() << "\n"
            << url(out->config, "/snapshots/tail-64.json") << "\tserve\t" << (files / "tail.json").string() << "\n";
        std::filesystem::create_symlink(bench_source_dir() / "tests" / "support" / "fake_curl.sh",
                                        out->root / "bin" / "curl");
        const std::string path = (out->root / "bin").string() + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TMPDIR", (out->root / "tmp").c_str(), 1);
        ::setenv("FAKE_CURL_ROUTES", (out->root / "routes.tsv").c_str(), 1);

        Config reference = out->config;
        reference.node.data_dir = (out->root / "official-data").string();
        save_chain_state(reference, out->official).value();
        out->official_data = reference.node.data_dir;
        return out;
    }();
    return *b;
}

void BM_OfficialOpenChainState(benchmark::State& state) {
    OfficialBench& b = bench();
    Config config = b.config;
    config.node.data_dir = b.official_data.string();
    for (auto _ : state) benchmark::DoNotOptimize(open_chain_state(config, feature_hooks()).value());
}
BENCHMARK(BM_OfficialOpenChainState)->Unit(benchmark::kMillisecond)->Iterations(3);

template <class Apply>
void run_repair(benchmark::State& state, const ChainState& local, Apply apply) {
    OfficialBench& b = bench();
    for (auto _ : state) {
        state.PauseTiming();
        save_chain_state(b.config, local).value();
        state.ResumeTiming();
        const SyncReport report = apply(b.config).value();
        if (report.height != kBlocks || report.chains_adopted != 1) state.SkipWithError("official chain not adopted");
    }
}

void BM_OfficialSnapshotOntoGenesis(benchmark::State& state) {
    run_repair(state, bench().genesis_only, [](const Config& c) { return apply_official_full_snapshot(c, 150000); });
}
BENCHMARK(BM_OfficialSnapshotOntoGenesis)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OfficialSnapshotOntoFork(benchmark::State& state) {
    run_repair(state, bench().forked, [](const Config& c) { return apply_official_full_snapshot(c, 150000); });
}
BENCHMARK(BM_OfficialSnapshotOntoFork)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OfficialTailOntoGenesis(benchmark::State& state) {
    run_repair(state, bench().genesis_only, [](const Config& c) { return apply_official_tail(c, 150000); });
}
BENCHMARK(BM_OfficialTailOntoGenesis)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vove
