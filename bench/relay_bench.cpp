#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "paths.h"
#include "config/config.h"
#include "loopback_peers.h"
#include "p2p/handshake.h"
#include "peers/dial_targets.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "support/files.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "sync/block_relay.h"

namespace vove {
namespace {

Config bench_config() {
    const std::filesystem::path source = bench::source_dir();
    Config config = *parse_config_text(*testing::read_file(source / "config" / "regtest.toml"));
    const auto dir = testing::temp_dir_removed_at_exit("vove-relay-bench");
    config.node.data_dir = dir.string();
    config.p2p.enabled = true;
    return config;
}

// A 20,000-block chain in memory, as a node holds it.
const std::vector<Block>& bench_chain() {
    static const std::vector<Block> blocks = [] {
        auto chain = *SyntheticChain::start(bench_config());
        for (int i = 1; i < 20000; ++i) (void)*chain.add_block();
        return chain.state().blocks;
    }();
    return blocks;
}

// The node's block relay from its own tip and last 128 blocks: Version, Inv,
// Headers and Chain to every sink (each greets, as a node does, and reads
// to the end), nothing read from disk.
void BM_RelayBlockToSinks(benchmark::State& state) {
    const auto& blocks = bench_chain();
    Config config = bench_config();
    LoopbackPeers sinks(std::vector<std::string>(static_cast<std::size_t>(state.range(0)),
                                                 "{\"type\":\"ping\",\"nonce\":1}\n"));
    config.p2p.bootnodes = sinks.addresses();
    const TipSummary tip = summarize_tip(blocks);
    const RelayWindow window = relay_window(config, blocks);
    for (auto _ : state) {
        auto reached = relay_block(config, "", tip, window);
        if (!reached || *reached != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("relay failed");
    }
}
BENCHMARK(BM_RelayBlockToSinks)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Target selection over a full book and registry.
void BM_SelectRelayTargets(benchmark::State& state) {
    Config config = bench_config();
    PeerAddrSet book;
    for (int i = 0; i < 1000; ++i) book.insert("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":17444");
    (void)update_peer_book(config, [&](PeerAddrSet& stored) { stored = book; });
    std::vector<P2PObservedPeer> registry;
    const std::uint64_t now = registry_now();
    for (int i = 0; i < 256; ++i)
        registry.push_back({"id" + std::to_string(i), "8.8." + std::to_string(i) + ".1:17444",
                            "9.9." + std::to_string(i) + ".1:17444", 1, "", "", "node", "", now});
    (void)save_peer_registry(config.node.data_dir, registry);
    for (auto _ : state) {
        auto targets = select_relay_targets(config, 2000);
        if (!targets) state.SkipWithError("selection failed");
        benchmark::DoNotOptimize(targets);
    }
}
BENCHMARK(BM_SelectRelayTargets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
