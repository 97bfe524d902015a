// Three real `vove node` processes on loopback, B and C bootnoded to A, as a
// user runs them: how long after a `send` on B exits its transaction is in
// A's mempool, and how long a block mined on B takes to reach A and C. The
// nodes are watched over the peer protocol (each look is a short session:
// the node's greeting gives its height, a GetMempool its mempool).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ledger/encoding.h"
#include "node_processes.h"
#include "p2p/framing.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_dirs.h"

namespace vove::bench {
namespace {

using namespace std::chrono_literals;

struct NodeView {
    std::uint32_t height = 0;
    std::set<std::string> mempool;  // txid hex
};

// One look at a node: its greeting's height and its answer to GetMempool.
std::optional<NodeView> look_at(std::uint16_t port) {
    auto stream = platform::TcpStream::connect(*platform::parse_socket_address_literal("127.0.0.1:" + std::to_string(port)), 1s);
    if (!stream || !stream->set_read_timeout(2000ms) || !send_wire_message(*stream, msg::GetMempool{})) return std::nullopt;
    auto reader = LineReader::over(*stream);
    if (!reader) return std::nullopt;
    NodeView view;
    for (int i = 0; i < 16; ++i) {
        auto message = read_wire_message(*reader, 1u << 26);
        if (!message) return std::nullopt;
        if (const auto* version = std::get_if<msg::Version>(&*message)) view.height = version->height;
        if (const auto* mempool = std::get_if<msg::Mempool>(&*message)) {
            for (const Transaction& tx : mempool->txs) view.mempool.insert(hash_to_hex(compute_txid(tx)));
            return view;
        }
    }
    return std::nullopt;
}

// Milliseconds from `since` until `seen` holds for a look at the node (0
// when it held at the first look); none after `limit`.
template <class Seen>
std::optional<double> ms_until(std::uint16_t port, std::chrono::steady_clock::time_point since, Seen seen,
                               std::chrono::milliseconds limit = 30s) {
    for (;;) {
        const auto view = look_at(port);
        const auto now = std::chrono::steady_clock::now();
        if (view && seen(*view)) return std::chrono::duration<double, std::milli>(now - since).count();
        if (now - since > limit) return std::nullopt;
        platform::sleep_ms(5);
    }
}

// The command's stdout, or none when it failed.
std::optional<std::string> run_in(const std::filesystem::path& dir, const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && ZAV_ALLOW_PLAINTEXT_WALLET=1 '" +
                                (build_dir() / "vove").string() + "' --config node.toml " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

std::string field(const std::string& out, const std::string& key) {
    const std::size_t at = out.find(key + ": ");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 2;
    return out.substr(start, out.find('\n', start) - start);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// 50 sends from B, each timed from the command's exit to A's mempool; then
// one block mined on B, timed from `mine`'s exit to A's and C's height.
void BM_ThreeNodeRelayLatency(benchmark::State& state) {
    constexpr int kSends = 50;
    for (auto _ : state) {
        const auto root = testing::temp_dir_removed_at_exit("vove-relay-network-bench");
        const std::array<std::uint16_t, 3> ports{free_port(), free_port(), free_port()};
        const std::string a_addr = "127.0.0.1:" + std::to_string(ports[0]);
        const std::array<std::filesystem::path, 3> dirs{root / "a", root / "b", root / "c"};
        for (std::size_t i = 0; i < 3; ++i) {
            write_node(dirs[i], ports[i], i == 0 ? "" : a_addr);
            auto text = *platform::read_file(dirs[i] / "node.toml");
            const std::size_t at = text.find("coinbase_maturity = ");
            text.replace(at, text.find('\n', at) - at, "coinbase_maturity = 1");
            (void)platform::write_file_replacing(dirs[i] / "node.toml", text);
        }
        std::vector<std::unique_ptr<NodeProcess>> nodes;
        for (const auto& dir : dirs) nodes.push_back(std::make_unique<NodeProcess>(dir));
        for (std::size_t i = 0; i < 3; ++i)
            if (!ms_until(ports[i], std::chrono::steady_clock::now(), [](const NodeView&) { return true; }, 10s)) {
                state.SkipWithError("a node did not start");
                return;
            }
        const auto b = dirs[1];
        if (!run_in(b, "wallet-new") || !run_in(b, "mine " + std::to_string(kSends + 2))) {
            state.SkipWithError("mining on B failed");
            return;
        }
        for (std::size_t i : {0u, 2u})
            if (!ms_until(ports[i], std::chrono::steady_clock::now(),
                          [&](const NodeView& v) { return v.height >= kSends + 2; })) {
                state.SkipWithError("the mined chain did not reach A and C");
                return;
            }

        const auto own = run_in(b, "wallet-address");
        std::vector<double> sends;
        for (int i = 0; i < kSends; ++i) {
            const auto out = run_in(b, "send " + (own ? own->substr(0, own->find('\n')) : "") + " 0.01");
            const auto exited = std::chrono::steady_clock::now();
            const std::string txid = out ? field(*out, "txid") : "";
            if (txid.empty()) {
                state.SkipWithError("send failed");
                return;
            }
            const auto took = ms_until(ports[0], exited, [&](const NodeView& v) { return v.mempool.contains(txid); });
            sends.push_back(took ? *took : 30000.0);
        }
        const std::uint32_t height = look_at(ports[1])->height;
        if (!run_in(b, "mine 1")) {
            state.SkipWithError("mine 1 failed");
            return;
        }
        const auto mined = std::chrono::steady_clock::now();
        const auto to_a = ms_until(ports[0], mined, [&](const NodeView& v) { return v.height > height; });
        const auto to_c = ms_until(ports[2], mined, [&](const NodeView& v) { return v.height > height; });

        state.counters["send_to_A_p50_ms"] = percentile(sends, 0.50);
        state.counters["send_to_A_p99_ms"] = percentile(sends, 0.99);
        state.counters["send_to_A_max_ms"] = percentile(sends, 1.0);
        state.counters["block_to_A_ms"] = to_a ? *to_a : 30000.0;
        state.counters["block_to_C_ms"] = to_c ? *to_c : 30000.0;
    }
}
BENCHMARK(BM_ThreeNodeRelayLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vove::bench
