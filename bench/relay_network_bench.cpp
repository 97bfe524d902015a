// Three real `vove node` processes on loopback, B and C bootnoded to A, as a
// user runs them: how long after a `send` on B exits its transaction is in
// A's mempool, and how long a block mined on B takes to reach A and C. The
// nodes are watched over the peer protocol (each look is a short session:
// the node's greeting gives its height, a GetMempool its mempool).
//
// The star: the same three nodes, but the leaves B and C advertise no
// address, so the hub A cannot dial them and they hear of news only over
// the sessions they opened to it. Each path is timed from the moment the
// item is made, when the sending data directory's chain.json first holds it
// (a payment in its mempool, a block in its blocks; the command saves it
// there, then relays it, before it exits), until the receiving node's
// chain.json holds it. Every chain.json is watched as a user's tool would
// watch it: woken by the file system when the file is replaced, the new
// file read at once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "node_processes.h"
#include "p2p/framing.h"
#include "platform/clock.h"
#include "support/files.h"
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

// Three running nodes in `root` (a, b, c), coinbases mature after one
// block; B and C are bootnoded to A and, unless `dialable_leaves`, advertise
// no address, so A cannot dial them. Stopped when this goes.
struct ThreeNodes {
    ThreeNodes(const std::filesystem::path& root, bool dialable_leaves) {
        ports = {free_port(), free_port(), free_port()};
        dirs = {root / "a", root / "b", root / "c"};
        const std::string a_addr = "127.0.0.1:" + std::to_string(ports[0]);
        for (std::size_t i = 0; i < 3; ++i) {
            write_node(dirs[i], ports[i], i == 0 ? "" : a_addr);
            auto text = *testing::read_file(dirs[i] / "node.toml");
            auto set_line = [&](const std::string& key, const std::string& value) {
                const std::size_t at = text.find(key + " = ");
                text.replace(at, text.find('\n', at) - at, key + " = " + value);
            };
            set_line("coinbase_maturity", "1");
            if (i != 0 && !dialable_leaves) set_line("advertise_addr", "\"\"");
            (void)platform::write_file_replacing(dirs[i] / "node.toml", text);
            configs[i] = *parse_config_text(text);
        }
        for (const auto& dir : dirs) nodes.push_back(std::make_unique<NodeProcess>(dir));
    }
    // Every node answers a look.
    bool started() const {
        for (std::uint16_t port : ports)
            if (!ms_until(port, std::chrono::steady_clock::now(), [](const NodeView&) { return true; }, 10s))
                return false;
        return true;
    }

    std::array<std::uint16_t, 3> ports;
    std::array<std::filesystem::path, 3> dirs;
    std::array<Config, 3> configs;
    std::vector<std::unique_ptr<NodeProcess>> nodes;
};

// 50 sends from B, each timed from the command's exit to A's mempool; then
// one block mined on B, timed from `mine`'s exit to A's and C's height.
void BM_ThreeNodeRelayLatency(benchmark::State& state) {
    constexpr int kSends = 50;
    for (auto _ : state) {
        ThreeNodes three(testing::temp_dir_removed_at_exit("vove-relay-network-bench"), true);
        if (!three.started()) {
            state.SkipWithError("a node did not start");
            return;
        }
        const auto& ports = three.ports;
        const auto b = three.dirs[1];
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

// What a node's data directory holds now: chain.json's height and mempool.
std::optional<NodeView> look_at_dir(const Config& config) {
    auto state = load_chain_state_fast(config);
    if (!state) return std::nullopt;
    NodeView view;
    view.height = state->blocks.empty() ? 0 : static_cast<std::uint32_t>(state->blocks.size() - 1);
    for (const Transaction& tx : state->mempool) view.mempool.insert(hash_to_hex(compute_txid(tx)));
    return view;
}

// Milliseconds from `since` until every node of `configs` shows `seen` in
// its data directory; none after `limit`.
template <class Seen>
std::optional<double> ms_until_stored(const std::vector<const Config*>& configs,
                                      std::chrono::steady_clock::time_point since, Seen seen,
                                      std::chrono::milliseconds limit = 30s) {
    for (;;) {
        bool all = true;
        for (const Config* config : configs) {
            const auto view = look_at_dir(*config);
            all = all && view && seen(*view);
        }
        const auto now = std::chrono::steady_clock::now();
        if (all) return std::chrono::duration<double, std::milli>(now - since).count();
        if (now - since > limit) return std::nullopt;
        platform::sleep_ms(5);
    }
}

std::string height_key(std::uint32_t height) { return "height " + std::to_string(height); }
std::string tx_key(const std::string& txid) { return "tx " + txid; }

// When each item first showed in a data directory's chain.json: every
// height its blocks reached and every txid its mempool held. A thread of
// its own waits on inotify for the file to be replaced, reads the clock
// as soon as it is told, then opens the file (the one just put in place,
// or one newer) and reads it; what it holds that no earlier version held
// showed at that clock reading. One thread per directory, so that reading
// one node's file never delays the clock of another's.
class ChainWatch {
public:
    explicit ChainWatch(const Config& config) : chain_(storage_paths(config).chain) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, chain_.parent_path().c_str(),
                                                IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) < 0)
            return;
        look(std::chrono::steady_clock::now());
        thread_ = std::thread([this] { run(); });
    }
    ~ChainWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (inotify_ >= 0) ::close(inotify_);
    }
    ChainWatch(const ChainWatch&) = delete;
    ChainWatch& operator=(const ChainWatch&) = delete;

    // When `key` first showed; none when it has not within `limit`.
    std::optional<std::chrono::steady_clock::time_point> when(const std::string& key,
                                                              std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return first_seen_.contains(key); });
        const auto it = first_seen_.find(key);
        return it == first_seen_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    void run() {
        alignas(inotify_event) char events[4096];
        while (!stop_) {
            pollfd wake{inotify_, POLLIN, 0};
            if (::poll(&wake, 1, 50) <= 0) continue;
            const auto told = std::chrono::steady_clock::now();
            bool ours = false;
            for (ssize_t n; (n = ::read(inotify_, events, sizeof events)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    ours = ours || (event->mask & IN_Q_OVERFLOW) != 0 ||
                           (event->len > 0 && chain_.filename() == event->name);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (ours) look(told);
        }
    }

    void look(std::chrono::steady_clock::time_point at) {
        const int fd = ::open(chain_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string text;
        std::array<char, 1 << 16> buffer{};
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), n);
        ::close(fd);
        const auto record = parse_chain_json_parallel(text);
        if (!record) return;
        std::lock_guard lock(mutex_);
        for (std::uint32_t h = 0; h < record->blocks.size(); ++h) first_seen_.emplace(height_key(h), at);
        for (const Transaction& tx : record->mempool) first_seen_.emplace(tx_key(hash_to_hex(compute_txid(tx))), at);
        changed_.notify_all();
    }

    std::filesystem::path chain_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::chrono::steady_clock::time_point> first_seen_;
    std::thread thread_;
};

// `args` run on the node of `from_dir` (its configuration `from`):
// milliseconds from the moment its chain.json holds the item the command
// makes (named by `key_of` from the command's output) until every node of
// `to` holds it; none when the command fails or the item does not arrive.
template <class KeyOf>
std::optional<double> propagation_ms(const std::filesystem::path& from_dir, const Config& from,
                                     const std::vector<const Config*>& to, const std::string& args, KeyOf key_of) {
    ChainWatch sender(from);
    std::vector<std::unique_ptr<ChainWatch>> receivers;
    for (const Config* config : to) receivers.push_back(std::make_unique<ChainWatch>(*config));
    const auto out = run_in(from_dir, args);
    const std::string key = out ? key_of(*out) : "";
    if (key.empty()) return std::nullopt;
    const auto made = sender.when(key);
    if (!made) return std::nullopt;
    auto arrived = *made;
    for (const auto& receiver : receivers) {
        const auto at = receiver->when(key);
        if (!at) return std::nullopt;
        arrived = std::max(arrived, *at);
    }
    return std::chrono::duration<double, std::milli>(arrived - *made).count();
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
    state.counters[name + "_p50_ms"] = percentile(ms, 0.50);
    state.counters[name + "_max_ms"] = percentile(ms, 1.0);
}

// Ten tries of each path on the star, each from the moment the sender's
// chain.json holds the item: a block mined on leaf B until leaf C stores
// it, a block mined by a command on the hub's data directory until both
// leaves store it, and a payment sent on leaf C until leaf B's mempool
// holds it.
void BM_StarPropagation(benchmark::State& state) {
    constexpr int kTries = 10;
    for (auto _ : state) {
        ThreeNodes three(testing::temp_dir_removed_at_exit("vove-star-propagation-bench"), false);
        if (!three.started()) {
            state.SkipWithError("a node did not start");
            return;
        }
        const auto& configs = three.configs;
        const auto& [a, b, c] = three.dirs;
        const std::vector<const Config*> all{&configs[0], &configs[1], &configs[2]};
        // C pays: one mature coinbase per payment.
        if (!run_in(a, "wallet-new") || !run_in(b, "wallet-new") || !run_in(c, "wallet-new") ||
            !run_in(c, "mine " + std::to_string(kTries + 2))) {
            state.SkipWithError("setting up the wallets failed");
            return;
        }
        std::uint32_t height = kTries + 2;
        auto level_at = [&](std::uint32_t h) {
            return ms_until_stored(all, std::chrono::steady_clock::now(),
                                   [&](const NodeView& v) { return v.height >= h; }, 60s)
                .has_value();
        };
        if (!level_at(height)) {
            state.SkipWithError("the funding chain did not reach every node");
            return;
        }
        const auto b_address = run_in(b, "wallet-address");
        const std::string pay_b = "send " + (b_address ? b_address->substr(0, b_address->find('\n')) : "") + " 0.01";
        const auto next_block = [&](const std::string&) { return height_key(height + 1); };
        const auto sent_tx = [](const std::string& out) {
            const std::string txid = field(out, "txid");
            return txid.empty() ? txid : tx_key(txid);
        };
        std::vector<double> leaf_block, hub_block, payment;
        for (int i = 0; i < kTries; ++i) {
            const auto to_c = propagation_ms(b, configs[1], {&configs[2]}, "mine 1", next_block);
            if (!to_c) return state.SkipWithError("a block mined on B did not reach C");
            leaf_block.push_back(*to_c);
            if (!level_at(++height)) return state.SkipWithError("a block on B did not reach every node");

            const auto to_leaves = propagation_ms(a, configs[0], {&configs[1], &configs[2]}, "mine 1", next_block);
            if (!to_leaves) return state.SkipWithError("a block mined on A did not reach both leaves");
            hub_block.push_back(*to_leaves);
            if (!level_at(++height)) return state.SkipWithError("a block on A did not reach every node");

            const auto to_b = propagation_ms(c, configs[2], {&configs[1]}, pay_b, sent_tx);
            if (!to_b) return state.SkipWithError("a payment sent on C did not reach B");
            payment.push_back(*to_b);
        }
        report(state, "block_B_to_C", leaf_block);
        report(state, "block_hub_to_leaves", hub_block);
        report(state, "payment_C_to_B", payment);
    }
}
BENCHMARK(BM_StarPropagation)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vove::bench
