// The peer overview against peers that answer at once, beside the one fast
// load of the same chain that it must stay within three times of.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_chains.h"
#include "loopback_peers.h"
#include "ledger/chain_open.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "sync/peer_overview.h"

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

// Four seeds probed, eight candidates handshaken and probed (the seeds are
// the first four of them), on a 20,000-block chain.
void BM_PeerOverview20k(benchmark::State& state) {
    Config config = overview_config();
    LoopbackPeers peers(answering_greetings(config, 8));
    config.p2p.bootnodes = peers.addresses();
    for (auto _ : state) {
        auto overview = build_peer_overview(config);
        if (!overview || overview->reachable_peers != 8) state.SkipWithError("overview failed");
        benchmark::DoNotOptimize(overview);
    }
}
BENCHMARK(BM_PeerOverview20k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
