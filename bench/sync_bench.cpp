#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "node_processes.h"
#include "p2p/wire.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "sync/sync_client.h"
#include "sync/sync_pass.h"
#include "timing.h"

namespace vove {
namespace {

using namespace std::chrono_literals;

// A data directory holding a 20,000-block chain.
const Config& sync_bench_config() {
    static const Config config = [] {
        const std::filesystem::path source = bench::source_dir();
        Config c = *parse_config_text(*testing::read_file(source / "config" / "regtest.toml"));
        const auto dir = testing::temp_dir_removed_at_exit("vove-sync-bench");
        c.node.data_dir = dir.string();
        c.p2p.enabled = true;
        auto chain = *SyntheticChain::start(c);
        for (int i = 1; i < 20000; ++i) (void)*chain.add_block();
        (void)save_chain_state(c, chain.state());
        return c;
    }();
    return config;
}

// A peer that answers every connection with our network's Version at height 7.
class AnsweringPeer {
public:
    explicit AnsweringPeer(const Config& config)
        : listener_(*platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"))) {
        address_ = platform::format_socket_address(*listener_.local_address());
        msg::Version version;
        version.protocol = 2;
        version.network = config.network.name;
        version.magic = config.network.magic;
        version.height = 7;
        version.tip_hash = std::string(64, '0');
        version.work = std::string(1, '0');
        version.genesis_hash = hash_to_hex(hash_block_header(build_genesis_block(config)->header));
        line_ = encode_wire_message(version) + "\n";
        thread_ = std::thread([this] {
            while (!stop_) {
                auto accepted = listener_.accept_within(20ms);
                if (accepted) (void)accepted->stream.write_all(line_);
            }
        });
    }
    ~AnsweringPeer() {
        stop_ = true;
        thread_.join();
    }
    const std::string& address() const { return address_; }

private:
    platform::TcpListener listener_;
    std::string address_;
    std::string line_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A repeated greeting on a 20,000-block chain: the kept chain and its tip
// summary make it a stat, a connect and two lines, not a load of the chain.
void BM_HandshakeOnLongChain(benchmark::State& state) {
    const Config& config = sync_bench_config();
    AnsweringPeer peer(config);
    (void)connect_and_handshake(config, peer.address(), 900ms);  // the first load
    for (auto _ : state) {
        auto version = connect_and_handshake(config, peer.address(), 900ms);
        if (!version) state.SkipWithError(version.error().display_chain().c_str());
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK(BM_HandshakeOnLongChain)->Unit(benchmark::kMillisecond);

// What the greeting would cost with a fast load of the chain per call.
void BM_FastLoadOfLongChain(benchmark::State& state) {
    const Config& config = sync_bench_config();
    for (auto _ : state) benchmark::DoNotOptimize(load_chain_state_fast(config));
}
BENCHMARK(BM_FastLoadOfLongChain)->Unit(benchmark::kMillisecond)->Iterations(3);

// A quick pass pulls a 20,000-block chain (a coinbase and one signed
// payment per block, from tools/gen_chain) from a `vove node` on loopback
// into an empty data directory, 500 blocks a `chain` message, every page
// saved as it comes; reported beside one open of that chain and beside its
// floor: that open plus, once per page, a durable write (temporary file,
// fsync, rename) of as many bytes as chain.json holds after that page. The
// blocks are alike, so the size after page k is taken as k/40 of the whole
// file's. Each iteration pulls into an emptied directory, then writes the
// floor's files, so both meet the disk alike; "pull_over_floor" (the median
// of each iteration's own ratio) should be at most 2.
void BM_QuickPull20k(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = testing::temp_dir_removed_at_exit("vove-quick-pull-bench");
    const std::uint16_t node_port = bench::free_port();
    const std::string node_addr = "127.0.0.1:" + std::to_string(node_port);
    const std::string node_config = bench::write_node(root / "node", node_port, "");
    if (!bench::generate_chain(root / "node", 20000)) {
        state.SkipWithError("gen_chain failed");
        return;
    }
    Result<LoadedChain> opened = fail("not opened");
    const double open_secs = bench::best_open_secs(*parse_config_text(*testing::read_file(node_config)), opened);
    if (!opened) {
        state.SkipWithError("the chain did not open");
        return;
    }
    const std::string tip = hash_to_hex(hash_block_header(opened->state.blocks.back().header));
    const std::string pulling = bench::write_node(root / "pull", bench::free_port(), node_addr);
    const Config config = *parse_config_text(*testing::read_file(pulling));
    // The floor's saves, of the node's own chain.json cut to each page's size.
    const std::string whole = *testing::read_file(root / "node" / "data" / "chain.json");
    const std::size_t page = config.p2p.max_blocks_per_message;
    const std::size_t pages = (20000 + page - 1) / page;
    auto floor_saves = [&] {
        for (std::size_t k = 1; k <= pages; ++k) {
            const std::string_view bytes(whole.data(), whole.size() * k / pages);
            if (!write_file_atomically(root / "floor.json", bytes)) state.SkipWithError("the floor's write failed");
        }
    };

    bench::NodeProcess node(root / "node");
    const std::uint64_t give_up = platform::monotonic_ms() + 60'000;
    while (!node.stdout_has("p2p status") && platform::monotonic_ms() < give_up) platform::sleep_ms(20);
    std::vector<double> pull_secs, saves_secs, ratios;
    SyncReport report;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(config.node.data_dir, ignored);
        forget_kept_chain();
        pull_secs.push_back(bench::timed([&] {
            auto pulled = run_quick_sync(config, 1, 600'000);
            if (pulled) report = *pulled;
            if (!pulled || report.height != 20000 || report.tip_hash != tip)
                state.SkipWithError("the quick pass did not reach the node's tip");
        }));
        state.SetIterationTime(pull_secs.back());
        saves_secs.push_back(bench::timed(floor_saves));
        ratios.push_back(pull_secs.back() / (open_secs + saves_secs.back()));
    }
    node.stop();
    state.counters["open_secs"] = open_secs;
    state.counters["pull_secs"] = bench::median(pull_secs);
    state.counters["floor_secs"] = open_secs + bench::median(saves_secs);
    state.counters["pull_over_open"] = bench::median(pull_secs) / open_secs;
    state.counters["pull_over_floor"] = bench::median(ratios);
    state.counters["blocks_connected"] = static_cast<double>(report.blocks_connected);
}
BENCHMARK(BM_QuickPull20k)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vove
