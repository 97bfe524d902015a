// The peer overview against peers that answer at once, beside the one fast
// load of the same chain that it must stay within three times of.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_chains.h"
#include "ledger/chain_open.h"
#include "p2p/handshake.h"
#include "p2p/wire.h"
#include "peers/peer_registry.h"
#include "platform/net.h"
#include "sync/peer_overview.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

// Loopback peers that greet every connection with a Version of our chain
// and a peer list of one record, then read until the other side closes.
class AnsweringPeers {
public:
    AnsweringPeers(const Config& config, int count) {
        const ChainState chain = load_chain_state_fast(config).value();
        for (int i = 0; i < count; ++i) {
            msg::Version version = build_version(config, summarize_tip(chain.blocks)).value();
            version.node_id = "bench-peer-" + std::to_string(i);
            version.role = "miner";
            const P2PObservedPeer heard{"heard-" + std::to_string(i), "", "10.9.0." + std::to_string(i) + ":19444",
                                        1, "", "", "node", "", registry_now()};
            const std::string greeting = encode_wire_message(version) + "\n" +
                                         encode_wire_message(msg::PeerList{{heard}}) + "\n";
            auto listener = std::make_shared<platform::TcpListener>(
                *platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0")));
            addresses_.push_back(platform::format_socket_address(*listener->local_address()));
            threads_.emplace_back([this, listener, greeting] {
                char buffer[65536];
                while (!stop_) {
                    auto accepted = listener->accept_within(20ms);
                    if (!accepted) continue;
                    (void)accepted->stream.set_read_timeout(2000ms);
                    if (!accepted->stream.write_all(greeting)) continue;
                    for (;;) {
                        auto n = accepted->stream.read(buffer, sizeof buffer);
                        if (!n || *n == 0) break;
                    }
                }
            });
        }
    }
    ~AnsweringPeers() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::string> addresses_;
    std::vector<std::thread> threads_;
};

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
    AnsweringPeers peers(config, 8);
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
