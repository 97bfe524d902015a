// The peer overview against peers that answer at once, beside the one fast
// load of the same chain that it must stay within three times of
// (BM_PeerOverview20k's "vs_fast_load", both with nothing kept in the
// process, as the `peers` command meets them).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "bench_chains.h"
#include "loopback_peers.h"
#include "ledger/chain_open.h"
#include "ledger/signature_cache.h"
#include "ledger/stored_chain.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "support/process_memory.h"
#include "sync/peer_overview.h"
#include "timing.h"

namespace vove {
namespace {

// Greetings of loopback peers: a Version of our chain and a peer list of one
// record each, after which the peer reads until the other side closes.
std::vector<std::string> answering_greetings(const Config& config, int count) {
    const ChainState chain = load_chain_state_fast(config).value();
    std::vector<std::string> greetings;
    for (int i = 0; i < count; ++i) {
        msg::Version version = build_version(config, summarize_tip(chain.blocks)).value();
        version.node_id = "bench-peer-" + std::to_string(i);
        version.role = "miner";
        const P2PObservedPeer heard{"heard-" + std::to_string(i), "", "10.9.0." + std::to_string(i) + ":19444",
                                    1, "", "", "node", "", registry_now()};
        greetings.push_back(encode_wire_message(version) + "\n" + encode_wire_message(msg::PeerList{{heard}}) +
                            "\n");
    }
    return greetings;
}

Config overview_config() {
    Config config = bench_chain(20000);
    config.p2p.enabled = true;
    config.p2p.bind = "127.0.0.1:1";
    config.p2p.max_outbound_peers = 8;
    return config;
}

void BM_LoadChainFast20k(benchmark::State& state) {
    const Config config = overview_config();
    for (auto _ : state) benchmark::DoNotOptimize(load_chain_state_fast(config).value());
}
BENCHMARK(BM_LoadChainFast20k)->Unit(benchmark::kMillisecond);

// Nothing a load keeps in the process: the chain and the signatures.
void forget_loads() {
    forget_kept_chain();
    forget_remembered_signatures();
}

// Four seeds probed, eight candidates handshaken and probed (the seeds are
// the first four of them), on a 20,000-block chain, with nothing kept from
// an earlier load, alternated with a fast load of the same chain in the same
// state. The time is the overview's.
void BM_PeerOverview20k(benchmark::State& state) {
    Config config = overview_config();
    LoopbackPeers peers(answering_greetings(config, 8));
    config.p2p.bootnodes = peers.addresses();
    std::vector<double> overview_s, load_s;
    for (auto _ : state) {
        forget_loads();
        load_s.push_back(bench::timed([&] { benchmark::DoNotOptimize(load_chain_state_fast(config).value()); }));
        forget_loads();
        overview_s.push_back(bench::timed([&] {
            auto overview = build_peer_overview(config);
            if (!overview || overview->reachable_peers != 8) state.SkipWithError("overview failed");
            benchmark::DoNotOptimize(overview);
        }));
        state.SetIterationTime(overview_s.back());
    }
    state.counters["fast_load_ms"] = bench::median(load_s) * 1e3;
    state.counters["vs_fast_load"] = bench::median(overview_s) / bench::median(load_s);
}
BENCHMARK(BM_PeerOverview20k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// The same overview repeated in one process: after the first, it greets from
// the chain the process keeps (as the explorer's summary does).
void BM_PeerOverview20kKeptChain(benchmark::State& state) {
    Config config = overview_config();
    LoopbackPeers peers(answering_greetings(config, 8));
    config.p2p.bootnodes = peers.addresses();
    (void)build_peer_overview(config);
    for (auto _ : state) {
        auto overview = build_peer_overview(config);
        if (!overview || overview->reachable_peers != 8) state.SkipWithError("overview failed");
        benchmark::DoNotOptimize(overview);
    }
}
BENCHMARK(BM_PeerOverview20kKeptChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vove
