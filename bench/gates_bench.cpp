// The mining gates on a tip that is acknowledged at once: the pre-mining,
// candidate and submit guards on a 20,000-block testnet chain the command
// holds, beside one fast load of that chain. The network's answers come
// from a stand-in that acknowledges at once, so this measures what the
// gates themselves cost around the network: with the command's chain held,
// a stat per load instead of a chain read.

#include <benchmark/benchmark.h>

#include "bench_chains.h"
#include "ledger/chain_open.h"
#include "ledger/chain_state.h"
#include "lib/features.h"
#include "mining/gates.h"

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
    Result<std::optional<ReportedTip>> fetch_official_tip(std::string_view, std::uint64_t) const override {
        return std::optional<ReportedTip>();
    }
    std::vector<ReportedTip> handshake_relay_targets(const Config&, std::size_t, bool, std::uint64_t) const override {
        return {};
    }
    bool mainnet_tip_matches(std::string_view, std::span<const Block>, std::uint32_t, std::string_view) const override {
        return false;
    }
    bool local_hash_at_height_matches(std::span<const Block>, std::uint32_t, std::string_view) const override {
        return false;
    }
    bool is_liveness_greenlit(std::string_view, std::span<const Block>, std::uint32_t) const override { return false; }
    void record_validated_tip(std::string_view, std::span<const Block>) const override {}
    void record_liveness_greenlight(std::string_view, std::span<const Block>, std::uint32_t) const override {}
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

}  // namespace
}  // namespace vove
