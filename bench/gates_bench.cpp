// The mining gates on a tip that is acknowledged at once: the pre-mining,
// candidate and submit guards on a 20,000-block testnet chain the command
// holds, beside one fast load of that chain. The network's answers come
// from a stand-in that acknowledges at once, so this measures what the
// gates themselves cost around the network: with the command's chain held,
// a stat per load instead of a chain read. Then the same guards through the
// steps the node really hands the miner, with the official seeds answering
// on loopback.

#include <benchmark/benchmark.h>

#include <chrono>

#include "config/config.h"
#include "bench_chains.h"
#include "loopback_peers.h"
#include "ledger/chain_open.h"
#include "ledger/chain_state.h"
#include "lib/features.h"
#include "mining/gates.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "support/fixture_writers.h"
#include "sync/peer_node_services.h"
#include "sync/seed_probes.h"

namespace vove {
namespace {

class Acknowledging final : public GateSteps {
public:
    bool check_direct_peer_agreement(const Config&, SyncReport&, std::span<const Block>, std::uint64_t) const override {
        return true;
    }
    Result<PeerHeightSurvey> survey_direct_peers_at_height(const Config&, std::uint32_t, std::string_view,
                                                           std::uint64_t, std::uint32_t) const override {
        return PeerHeightSurvey{1, 0, {}};
    }
    SeedTipSummary probe_official_seeds_summary(const Config&, std::uint32_t) const override { return {}; }
    Result<std::optional<ReportedTip>> fetch_official_tip(const ChainParams&, std::uint64_t) const override {
        return std::optional<ReportedTip>();
    }
    std::vector<ReportedTip> handshake_relay_targets(const Config&, std::size_t, bool, std::uint64_t) const override {
        return {};
    }
    bool mainnet_tip_matches(const ChainParams&, std::span<const Block>, std::uint32_t, std::string_view) const override {
        return false;
    }
    bool local_hash_at_height_matches(std::span<const Block>, std::uint32_t, std::string_view) const override {
        return false;
    }
    bool is_liveness_greenlit(const ChainParams&, std::span<const Block>, std::uint32_t) const override { return false; }
    void record_validated_tip(const ChainParams&, std::span<const Block>) const override {}
    void record_liveness_greenlight(const ChainParams&, std::span<const Block>, std::uint32_t) const override {}
    Result<SyncReport> run_official_catch_up(const Config&, std::uint64_t) const override { return SyncReport{}; }
    Result<SyncReport> run_quick_sync(const Config&, std::uint64_t, std::uint64_t) const override { return SyncReport{}; }
    Result<SyncReport> run_full_sync(const Config&, std::uint32_t, std::uint64_t) const override { return SyncReport{}; }
    Result<SyncReport> fetch_chain_from_official_seeds(const Config&, std::uint64_t) const override {
        return SyncReport{};
    }
    Result<SyncReport> apply_official_tail(const Config&, std::uint64_t) const override { return SyncReport{}; }
    Result<SyncReport> apply_official_full_snapshot(const Config&, std::uint64_t) const override {
        return SyncReport{};
    }
    Result<SyncReport> run_hf114_reanchor(const Config&, std::uint64_t) const override { return SyncReport{}; }
    void pause_ms(std::uint64_t) const override {}
};

// The 20,000-block chain under a testnet configuration of its own.
const Config& testnet_chain() {
    static const Config config = [] {
        const auto dir = testing::temp_dir_removed_at_exit("vove-gates-bench");
        Config c = bench_config(dir);
        c.network.name = "testnet";
        c.p2p.enabled = true;
        SyntheticChain chain = SyntheticChain::start(c).value();
        for (std::uint32_t h = 1; h <= 20'000; ++h) chain.add_block().value();
        save_chain_state(c, chain.state()).value();
        return c;
    }();
    return config;
}

void BM_LoadChainFastTestnet20k(benchmark::State& state) {
    const Config& config = testnet_chain();
    for (auto _ : state) benchmark::DoNotOptimize(load_chain_state_fast(config).value());
}
BENCHMARK(BM_LoadChainFastTestnet20k)->Unit(benchmark::kMillisecond);

void BM_MiningGatesAcknowledged20k(benchmark::State& state) {
    const Config& config = testnet_chain();
    const Acknowledging steps;
    StoredChain held = open_stored_chain(config, feature_hooks()).value();
    const std::uint32_t height = chain_tip_height(held.loaded.state);
    const Hash32 tip = chain_tip_hash(held.loaded.state);
    for (auto _ : state) {
        guard_before_mining(config, &steps, &held).value();
        guard_mining_candidate(config, &steps, height, tip, &held).value();
        check_mining_submit_guard(config, &steps, height, tip, &held).value();
    }
}
BENCHMARK(BM_MiningGatesAcknowledged20k)->Unit(benchmark::kMillisecond);

// The chain of testnet_chain() in a second data directory: a command
// working there finds nothing of the first one's in the process's kept
// chain, as a fresh `mine` process would.
const Config& testnet_chain_copy() {
    static const Config config = [] {
        Config c = testnet_chain();
        c.node.data_dir = testing::temp_dir_removed_at_exit("vove-gates-bench-copy").string();
        std::filesystem::create_directories(c.node.data_dir);
        std::filesystem::copy_file(storage_paths(testnet_chain()).chain, storage_paths(c).chain);
        return c;
    }();
    return config;
}

// Target: the three guards at most 1.5 times one fast load of the chain.
// Two official seeds on loopback greet with our tip, so the pre-mining and
// candidate guards end at their first agreement check and the submit guard
// at its seed probe (then a survey of no direct peers). Greeting a seed
// reads the process's kept chain; the passes alternate between two copies
// of the chain, so each starts with that chain not yet kept, as the first
// block of a `mine` run does (the command's own open is not timed). The fast
// load is timed in the same run, before the guards.
void BM_MiningGatesSeedsOnLoopback20k(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const Config* configs[2] = {&testnet_chain(), &testnet_chain_copy()};
    double fast_load_s = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(load_chain_state_fast(*configs[0]).value());
        fast_load_s = std::min(fast_load_s, seconds_since(start));
    }

    std::vector<StoredChain> held;
    for (const Config* config : configs) held.push_back(open_stored_chain(*config, feature_hooks()).value());
    const std::uint32_t height = chain_tip_height(held[0].loaded.state);
    const Hash32 tip = chain_tip_hash(held[0].loaded.state);
    const std::string greeting =
        encode_wire_message(build_version(*configs[0], summarize_tip(held[0].loaded.state.blocks)).value()) + "\n";
    LoopbackPeers seeds({greeting, greeting});
    Config answering[2] = {*configs[0], *configs[1]};
    for (int i = 0; i < 2; ++i) {
        answering[i].p2p.official_seeds = seeds.addresses();
        configs[i] = &answering[i];
    }
    const GateSteps* steps = peer_node_services().gate_steps();

    double gates_s = 0;
    std::size_t pass = 0;
    for (auto _ : state) {
        const Config& config = *configs[pass % 2];
        StoredChain& chain = held[pass % 2];
        ++pass;
        const auto start = Clock::now();
        guard_before_mining(config, steps, &chain).value();
        guard_mining_candidate(config, steps, height, tip, &chain).value();
        check_mining_submit_guard(config, steps, height, tip, &chain).value();
        const double took = seconds_since(start);
        state.SetIterationTime(took);
        gates_s += took;
    }
    gates_s /= static_cast<double>(state.iterations());
    state.counters["gates_ms"] = gates_s * 1e3;
    state.counters["fast_load_ms"] = fast_load_s * 1e3;
    state.counters["vs_fast_load"] = gates_s / fast_load_s;
}
BENCHMARK(BM_MiningGatesSeedsOnLoopback20k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
}  // namespace vove
