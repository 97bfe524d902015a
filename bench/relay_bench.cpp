#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "config/config.h"
#include "mining/synthetic_chain.h"
#include "p2p/handshake.h"
#include "peers/peer_book.h"
#include "peers/peer_registry.h"
#include "peers/seeds.h"
#include "platform/files.h"
#include "platform/net.h"
#include "sync/block_relay.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

Config bench_config() {
    std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path();
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) source = env;
    Config config = *parse_config_text(*platform::read_file(source / "config" / "regtest.toml"));
    const auto dir = std::filesystem::temp_directory_path() / "vove-relay-bench";
    std::filesystem::remove_all(dir);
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

// Loopback peers that take connections and read everything sent to them.
class Sinks {
public:
    explicit Sinks(int count) {
        for (int i = 0; i < count; ++i) {
            auto listener = std::make_shared<platform::TcpListener>(
                *platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0")));
            addresses_.push_back(platform::format_socket_address(*listener->local_address()));
            threads_.emplace_back([this, listener] {
                char buffer[65536];
                while (!stop_) {
                    auto accepted = listener->accept_within(20ms);
                    if (!accepted) continue;
                    (void)accepted->stream.set_read_timeout(2000ms);
                    for (;;) {
                        auto n = accepted->stream.read(buffer, sizeof buffer);
                        if (!n || *n == 0) break;
                    }
                }
            });
        }
    }
    ~Sinks() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::string> addresses_;
    std::vector<std::thread> threads_;
};

// The node's block relay from its own tip and last 128 blocks: Version, Inv,
// Headers and Chain to every sink, nothing read from disk.
void BM_RelayBlockToSinks(benchmark::State& state) {
    const auto& blocks = bench_chain();
    Config config = bench_config();
    Sinks sinks(static_cast<int>(state.range(0)));
    config.p2p.bootnodes = sinks.addresses();
    const TipSummary tip = summarize_tip(blocks);
    const std::uint32_t start = static_cast<std::uint32_t>(blocks.size() - 1 - 128);
    const auto recent = std::span(blocks).subspan(start);
    for (auto _ : state) {
        auto reached = relay_block(config, "", tip, recent, start);
        if (!reached || *reached != static_cast<std::uint64_t>(state.range(0))) state.SkipWithError("relay failed");
    }
}
BENCHMARK(BM_RelayBlockToSinks)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Target selection over a full book and registry.
void BM_SelectRelayTargets(benchmark::State& state) {
    Config config = bench_config();
    PeerAddrSet book;
    for (int i = 0; i < 1000; ++i) book.insert("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":17444");
    (void)save_peer_book(config, book);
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
