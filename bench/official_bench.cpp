// Official repairs of a 20,000-block chain (a coinbase and one signed
// payment per block), "downloaded" by a stand-in client (a file copy): the
// full snapshot onto a genesis-only chain and onto a forked 100-block chain,
// and a 20,000-block tail onto a genesis-only chain. Each iteration opens the
// official chain (open_chain_state) and repairs, so "vs_open" compares
// the two under the same load; the two sides of every pair here alternate,
// each first in half of an even number of pairs (6, or 4 for the suffix
// strategy), as bench/timing.h has them.
//
// Targets: each repair at most 1.6 times the open. BM_OfficialOpenAndSave
// times one parse, one replay and one save in a row, and each repair reports
// itself against that as "vs_open_and_save", the save timed in the same
// iteration; a repair writes the chain's text while it checks the chain
// (ledger/chain_draft.h), so it comes in under 1.
//
// The seed strategies against a `vove node` serving the same chain on
// loopback (BM_OfficialSeed*; they run themselves again inside a network
// namespace of their own, since a node of the public test network dials the
// compiled seed names):
//   - a seed's full chain onto a genesis-only chain: at most 2 times the open;
//   - the suffix strategy over the same gap (a save per page): at most 1.2
//     times its floor, the open plus the 40 saves of a growing chain.json
//     (one per page of 500 blocks), made as vove makes its saves;
//   (these two run in pairs, fetch and floor, each side first in half of an
//   even number of pairs and each after a syncfs of the scratch file system,
//   and report the median of the pairs' ratios on the wall clock and on the
//   CPU clock beside it)
//   - a catch-up whose tip already is the official one (done in pass 1,
//     probes included): at most 1.5 times one fast load (load_chain_state_fast);
//   - the probe summary of four seeds answering: at most 1.2 times one fast load.

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "bench_chains.h"
#include "config/network_params.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "platform/durable_files.h"
#include "platform/clock.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "sync/catch_up.h"
#include "sync/official_apply.h"
#include "sync/official_files.h"
#include "sync/official_seed_fetch.h"
#include "sync/seed_probes.h"
#include "sync/tip_caches.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

constexpr std::uint32_t kBlocks = 20'000;

struct OfficialBench {
    std::filesystem::path root;
    Config config;  // "testnet" on regtest bits
    ChainState official;
    ChainState genesis_only;
    ChainState forked;
    std::filesystem::path official_data;  // a data directory holding the official chain
};

std::string url(const Config& config, std::string_view path) {
    return "https://" + std::string(kOfficialDownloadHost) + "/" + config.network.name + std::string(path);
}

OfficialBench& bench() {
    static OfficialBench* b = [] {
        auto* out = new OfficialBench;
        out->root = testing::temp_dir_removed_at_exit("vove-official-bench");
        std::filesystem::create_directories(out->root / "bin");
        std::filesystem::create_directories(out->root / "tmp");
        out->config = bench_config(out->root / "data");
        out->config.network.name = "testnet";

        SyntheticChain chain = SyntheticChain::start(out->config).value();
        out->genesis_only = chain.state();
        Hash20 payee_hash{};
        payee_hash.fill(0x42);
        const Address payee{out->config.network.address_prefix, payee_hash};
        std::optional<OutPoint> coin;
        for (std::uint32_t h = 1; h <= kBlocks; ++h) {
            std::vector<Transaction> txs;
            if (!coin && h > out->config.consensus.coinbase_maturity)
                coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
            if (coin) {
                Transaction payment = chain.pay(*coin, payee, {1000}, 1000).value();
                coin = outpoint_of(payment, 1);
                txs.push_back(std::move(payment));
            }
            chain.add_block(std::move(txs)).value();
            if (h == 50) {
                // A branch of its own from block 51 on, 100 blocks high: its
                // blocks carry no payment, so none equals an official one.
                SyntheticChain fork = chain;
                for (int i = 0; i < 50; ++i) fork.add_block().value();
                out->forked = fork.state();
            }
        }
        out->official = chain.state();

        // The operator's files.
        const auto files = out->root / "files";
        std::filesystem::create_directories(files);
        std::ofstream(files / "chain.json") << chain_json_text(out->official);
        OfficialTailSnapshot tail{"testnet", 1, kBlocks,
                                  hash_to_hex(hash_block_header(out->official.blocks.back().header)), {}};
        tail.blocks.assign(out->official.blocks.begin() + 1, out->official.blocks.end());
        std::ofstream(files / "tail.json") << to_json(tail, JsonStyle::compact, 1 << 20);
        std::ofstream(files / "tip.json") << "{\"network\":\"testnet\",\"height\":" << kBlocks << ",\"tip_hash\":\""
                                          << tail.tip_hash << "\"}";
        // The download client: one shell that copies the file named for the
        // URL to --output, as cheap as a local download can be. (The tests'
        // stand-in, which logs each call and looks its route up with a
        // handful of helper processes, would add a third of a second to
        // every repair that no real client costs.)
        const auto client = out->root / "bin" / "curl";
        std::ofstream(client) << "#!/bin/sh\n"
                                 "out=\"\"; prev=\"\"; url=\"\"\n"
                                 "for arg in \"$@\"; do\n"
                                 "    if [ \"$prev\" = \"--output\" ]; then out=\"$arg\"; fi\n"
                                 "    prev=\"$arg\"; url=\"$arg\"\n"
                                 "done\n"
                                 "case \"$url\" in\n"
                              << "    " << url(out->config, "/snapshots/chain.json") << ") src='"
                              << (files / "chain.json").string() << "' ;;\n"
                              << "    " << url(out->config, "/snapshots/tip.json") << ") src='"
                              << (files / "tip.json").string() << "' ;;\n"
                              << "    " << url(out->config, "/snapshots/tail-64.json") << ") src='"
                              << (files / "tail.json").string() << "' ;;\n"
                              << "    *) exit 22 ;;\n"
                                 "esac\n"
                                 "exec cat \"$src\" > \"$out\"\n";
        std::filesystem::permissions(client, std::filesystem::perms::owner_all);
        const std::string path = (out->root / "bin").string() + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TMPDIR", (out->root / "tmp").c_str(), 1);

        Config reference = out->config;
        reference.node.data_dir = (out->root / "official-data").string();
        save_chain_state(reference, out->official).value();
        out->official_data = reference.node.data_dir;
        // The first open of a chain.json leaves the record that vouches for
        // it (chain-validated.{bin,json}); made here, before any pair, no
        // timed open (time_open) writes it and every one does the same work.
        (void)open_chain_state(reference, feature_hooks()).value();
        return out;
    }();
    return *b;
}

using bench::seconds_since;
using bench::timed;

Config official_data_config() {
    Config config = bench().config;
    config.node.data_dir = bench().official_data.string();
    return config;
}

// One open of the official chain, timed on both clocks.
bench::SideTime time_open() {
    const Config config = official_data_config();
    return bench::timed_side([&] { return open_chain_state(config, feature_hooks()).has_value(); });
}

void BM_OfficialOpenChainState(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(time_open().wall);
}
BENCHMARK(BM_OfficialOpenChainState)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The floor of a repair: the open, then one save of what it opened.
void BM_OfficialOpenAndSave(benchmark::State& state) {
    OfficialBench& b = bench();
    const Config scratch = bench_config(b.root / "floor");
    if (!bench::even_pairs(state)) return;
    bench::Pairs pairs("open_and_save", "open", "vs_open");
    std::size_t pair = 0;
    for (auto _ : state) {
        const Config config = official_data_config();
        bench::SideTime open_s, floor_s;
        bench::run_pair(
            pair++,
            [&] {
                floor_s = bench::timed_side([&] {
                    const auto opened = open_chain_state(config, feature_hooks());
                    return opened && save_chain_state(scratch, opened->state).has_value();
                });
            },
            [&] { open_s = time_open(); });
        if (open_s.wall < 0 || floor_s.wall < 0) {
            state.SkipWithError("the open or the save failed");
            return;
        }
        pairs.add(state, floor_s, open_s);
    }
    pairs.report(state);
}
BENCHMARK(BM_OfficialOpenAndSave)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

template <class Apply>
void run_repair(benchmark::State& state, const ChainState& local, Apply apply) {
    OfficialBench& b = bench();
    const Config scratch = bench_config(b.root / "floor");
    if (!bench::even_pairs(state)) return;
    bench::Pairs pairs("repair", "open", "vs_open");
    std::vector<double> over_floor;
    std::size_t pair = 0;
    for (auto _ : state) {
        bench::SideTime open_s, repair_s;
        SyncReport report;
        bench::run_pair(
            pair++,
            [&] {
                // The local chain the repair starts from, untimed.
                save_chain_state(b.config, local).value();
                repair_s = bench::timed_side([&] {
                    auto applied = apply(b.config);
                    if (applied) report = *applied;
                    return applied.has_value();
                });
            },
            [&] { open_s = time_open(); });
        if (report.height != kBlocks || report.chains_adopted != 1) state.SkipWithError("official chain not adopted");
        pairs.add(state, repair_s, open_s);
        // The floor's other half in the same iteration: one save of the chain.
        const double save_s = timed([&] { save_chain_state(scratch, b.official).value(); });
        over_floor.push_back(repair_s.wall / (open_s.wall + save_s));
    }
    pairs.report(state);
    state.counters["vs_open_and_save"] = bench::median(over_floor);
}

void BM_OfficialSnapshotOntoGenesis(benchmark::State& state) {
    run_repair(state, bench().genesis_only, [](const Config& c) { return apply_official_full_snapshot(c, 150000); });
}
BENCHMARK(BM_OfficialSnapshotOntoGenesis)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

void BM_OfficialSnapshotOntoFork(benchmark::State& state) {
    run_repair(state, bench().forked, [](const Config& c) { return apply_official_full_snapshot(c, 150000); });
}
BENCHMARK(BM_OfficialSnapshotOntoFork)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

void BM_OfficialTailOntoGenesis(benchmark::State& state) {
    run_repair(state, bench().genesis_only, [](const Config& c) { return apply_official_tail(c, 150000); });
}
BENCHMARK(BM_OfficialTailOntoGenesis)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

// ---- The seed strategies against a `vove node` ----

// Outside a network namespace of its own the process runs the seed
// benchmarks again inside one (loopback up, nothing else reachable): a node
// of the public test network dials the compiled seed names, which must
// resolve nowhere. The inner run writes its JSON to a file, not to this
// process's output, and each seed benchmark here reports the time and
// counters measured inside, so the outer run's output (whatever its format)
// holds every figure and nothing else.
struct NamespacedRun {
    double seconds = 0;  // per iteration
    std::map<std::string, double> counters;
    std::string error;
};

// The inner run's filter: this run's own when it names seed benchmarks
// only, anchored or not (so that one of them run alone runs alone inside
// too), else every seed benchmark.
std::string seed_filter() {
    const std::string outer = benchmark::GetBenchmarkFilter();
    const std::string_view named = outer.starts_with('^') ? std::string_view(outer).substr(1) : outer;
    const bool seeds_only = named.starts_with("BM_OfficialSeed") && outer.find_first_of("|'") == std::string::npos;
    return seeds_only ? outer : "BM_OfficialSeed";
}

// The inner run's figures by benchmark name; none when it could not run.
std::optional<std::map<std::string, NamespacedRun>> run_in_a_namespace() {
    const auto out = testing::temp_dir_removed_at_exit("vove-bench-netns") / "seed.json";
    std::filesystem::create_directories(out.parent_path());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "unshare -rmn sh -c 'ip link set lo up && VOVE_BENCH_NETNS=1 exec \"$0\" "
                                "--benchmark_filter=\"$2\" --benchmark_format=json > \"$1\"' '" +
                                self + "' '" + out.string() + "' '" + seed_filter() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const auto text = testing::read_file(out);
    if (!text) return std::nullopt;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("benchmarks")) return std::nullopt;
    static const std::map<std::string, double> kUnitSeconds{{"ns", 1e-9}, {"us", 1e-6}, {"ms", 1e-3}, {"s", 1}};
    static const std::set<std::string> kFields{
        "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
        "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit", "error_occurred",
        "error_message", "label", "aggregate_name", "aggregate_unit", "bytes_per_second", "items_per_second"};
    std::map<std::string, NamespacedRun> runs;
    for (const auto& entry : json["benchmarks"]) {
        const std::string name = entry.value("run_name", entry.value("name", ""));
        NamespacedRun& run = runs[name.substr(0, name.find('/'))];
        const auto unit = kUnitSeconds.find(entry.value("time_unit", "ns"));
        run.seconds = entry.value("real_time", 0.0) * (unit != kUnitSeconds.end() ? unit->second : 1e-9);
        if (entry.value("error_occurred", false)) run.error = entry.value("error_message", "failed");
        for (const auto& [key, value] : entry.items())
            if (value.is_number() && !kFields.contains(key)) run.counters[key] = value.get<double>();
    }
    return runs;
}

// Whether `state` was answered from the run inside a network namespace,
// which is the case unless this is that run.
bool ran_in_a_namespace_instead(benchmark::State& state, const std::string& name) {
    if (std::getenv("VOVE_BENCH_NETNS") != nullptr) return false;
    static const auto runs = run_in_a_namespace();
    if (!runs) {
        state.SkipWithError("no network namespace (unshare -rmn) to run the seed node in");
        return true;
    }
    const auto run = runs->find(name);
    if (run == runs->end() || !run->second.error.empty()) {
        state.SkipWithError(run == runs->end() ? "not measured inside the network namespace"
                                               : run->second.error.c_str());
        return true;
    }
    for (auto _ : state) state.SetIterationTime(run->second.seconds);
    for (const auto& [key, value] : run->second.counters) state.counters[key] = value;
    return true;
}

// A `vove node` of the official chain on a free loopback port, stopped (and
// reaped) on every path; it dies with this process too.
class SeedNode {
public:
    SeedNode() {
        OfficialBench& b = bench();
        const auto dir = b.root / "seed";
        std::filesystem::create_directories(dir);
        std::uint16_t port = 0;
        {
            auto probe = platform::TcpListener::bind(*platform::parse_socket_address_literal("127.0.0.1:0"));
            port = probe ? probe->local_address()->port : 0;
        }
        address_ = "127.0.0.1:" + std::to_string(port);
        std::string text = testing::read_file(bench_source_dir() / "config" / "regtest.toml").value();
        auto replace_line = [&](const std::string& starts, const std::string& line) {
            const std::size_t at = text.find("\n" + starts);
            text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
        };
        replace_line("name =", "name = \"testnet\"");
        replace_line("data_dir =", "data_dir = \"" + (dir / "data").string() + "\"");
        const std::size_t p2p = text.find("[p2p]");
        text.replace(p2p, text.find("\n[", p2p) + 1 - p2p,
                     "[p2p]\nenabled = true\nbind = \"" + address_ + "\"\nadvertise_addr = \"tcp://" + address_ +
                         "\"\nmax_inbound_peers = 32\nmax_outbound_peers = 8\nmax_message_bytes = 33554432\n"
                         "max_blocks_per_message = 500\nmax_peer_errors = 20\nconnect_interval_secs = 1\n"
                         "peer_file = \"peers.json\"\nbootnodes = []\n");
        std::ofstream(dir / "node.toml") << text;
        Config config = b.config;
        config.node.data_dir = (dir / "data").string();
        save_chain_state(config, b.official).value();

        const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vove").string();
        const std::string config_path = (dir / "node.toml").string();
        const std::string out = (dir / "out.txt").string();
        const std::string err = (dir / "err.txt").string();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o >= 0) ::dup2(o, 1);
            if (e >= 0) ::dup2(e, 2);
            ::execl(program.c_str(), program.c_str(), "--config", config_path.c_str(), "node",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once it reports its first status with our chain's height.
        const std::uint64_t give_up = platform::monotonic_ms() + 300'000;
        while (platform::monotonic_ms() < give_up) {
            auto text_out = testing::read_file(out);
            if (text_out && text_out->find("height=" + std::to_string(kBlocks)) != std::string::npos) {
                ready_ = true;
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            platform::sleep_ms(20);
        }
    }
    ~SeedNode() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const std::uint64_t give_up = platform::monotonic_ms() + 5000;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (platform::monotonic_ms() >= give_up) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            platform::sleep_ms(10);
        }
    }
    SeedNode(const SeedNode&) = delete;
    SeedNode& operator=(const SeedNode&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string address_;
};

SeedNode& seed_node() {
    static SeedNode node;
    return node;
}

// The client: "testnet" on regtest bits, p2p on, the node as every seed.
Config seed_client_config() {
    Config config = bench().config;
    config.p2p.enabled = true;
    config.p2p.max_blocks_per_message = 500;
    return config;
}

// The fetch onto a genesis-only chain against its floor, a pair per
// iteration: each side's state made ready (`prepare_floor` for the floor),
// then each side run after the disk has settled, the side that runs first
// swapping every pair, over an even number of pairs. `floor` says whether
// it succeeded; both sides are timed on both clocks (the fetch's CPU is
// this process's, the client's, not the seed node's).
template <class Fetch, class PrepareFloor, class Floor>
void run_seed_fetch(benchmark::State& state, const std::string& name, Fetch fetch, PrepareFloor prepare_floor,
                    Floor floor, const char* floor_name, const char* ratio_name) {
    if (ran_in_a_namespace_instead(state, name)) return;
    if (!bench::even_pairs(state)) return;
    if (!seed_node().ready()) {
        state.SkipWithError("the seed node did not start");
        return;
    }
    Config config = seed_client_config();
    config.p2p.official_seeds = std::vector<std::string>{seed_node().address()};
    bench::Pairs pairs("fetch", floor_name, ratio_name);
    std::size_t pair = 0;
    for (auto _ : state) {
        save_chain_state(config, bench().genesis_only).value();
        prepare_floor();
        SyncReport report;
        bench::SideTime fetch_s, floor_s;
        const auto run_fetch = [&] {
            bench::settle_the_disk(bench().root.string());
            fetch_s = bench::timed_side([&] {
                auto fetched = fetch(config);
                if (fetched) report = *fetched;
                return fetched.has_value();
            });
        };
        const auto run_floor = [&] {
            bench::settle_the_disk(bench().root.string());
            floor_s = bench::timed_side(floor);
        };
        bench::run_pair(pair++, run_fetch, run_floor);
        if (fetch_s.wall < 0 || report.height != kBlocks || floor_s.wall < 0) {
            state.SkipWithError(("the seed's chain was not taken (height " + std::to_string(report.height) +
                                 ") or the floor failed")
                                    .c_str());
            return;
        }
        pairs.add(state, fetch_s, floor_s);
    }
    pairs.report(state);
}

// The full chain from a seed onto a genesis-only chain against one open of
// that chain: at most 2 times ("vs_open").
void BM_OfficialSeedFullChain(benchmark::State& state) {
    const Config official = official_data_config();
    run_seed_fetch(
        state, __func__, [](const Config& c) { return fetch_full_chain_from_official_seed(c, 160000); }, [] {},
        [&] { return open_chain_state(official, feature_hooks()).has_value(); }, "open", "vs_open");
}
BENCHMARK(BM_OfficialSeedFullChain)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

// The pieces vove's chain writer hands a save (ledger/chain_file.cpp).
constexpr std::size_t kSavePieceBytes = std::size_t{512} << 10;

// A durable replacement of `path` by `text`, made the way vove saves
// chain.json: the text handed to the same writer in the chain writer's
// pieces (so that the writer starts the device on it as it goes, as it
// does for vove, rather than at the end), and the replaced file held
// across the rename and freed after it, not inside it.
Status save_as_vove_saves(const std::filesystem::path& path, std::string_view text) {
    std::optional<platform::HeldFile> replaced = platform::HeldFile::open(path);
    VOVE_CHECK(write_file_atomically_streamed(path, [&](platform::SyncedFileWriter& out) -> Status {
        for (std::size_t at = 0; at < text.size(); at += kSavePieceBytes)
            VOVE_CHECK(out.append(text.substr(at, kSavePieceBytes)));
        return {};
    }));
    replaced.reset();
    return {};
}

// The suffix strategy over the whole gap, a save per page: at most 1.2
// times its floor ("vs_floor"). A call that ends before the gap is closed
// is followed by another (as the planner's passes would); "calls" says how
// many it took. Its floor: the open plus, once per page, a save
// (save_as_vove_saves) of as many bytes as chain.json holds after that page
// (the blocks are alike, so k/40 of the whole file's after page k), the
// first replacing no file of any size, as the first page replaces a
// genesis-only chain. "floor_open_s" and "floor_saves_s" are its two parts.
// Run alone (it runs itself inside a network namespace, see above):
//   vove_bench --benchmark_filter=BM_OfficialSeedSuffix
void BM_OfficialSeedSuffix(benchmark::State& state) {
    int calls = 0;
    std::vector<double> open_s, saves_s;
    const auto floor_file = bench().root / "floor.json";
    std::string whole;  // the whole chain.json, read once
    run_seed_fetch(
        state, __func__,
        [&](const Config& c) -> Result<SyncReport> {
            SyncReport report;
            for (calls = 1; calls <= 200; ++calls) {
                report = VOVE_TRY(fetch_chain_from_official_seeds(c, 25000));
                if (report.height >= kBlocks || report.chains_adopted == 0) break;
            }
            return report;
        },
        [&] {
            if (whole.empty()) whole = testing::read_file(bench().root / "files" / "chain.json").value();
            std::filesystem::remove(floor_file);
        },
        [&] {
            const bench::SideTime open = time_open();
            constexpr std::size_t kPages = (kBlocks + 499) / 500;
            bool saved = true;
            const double saves = timed([&] {
                for (std::size_t k = 1; k <= kPages && saved; ++k)
                    saved = save_as_vove_saves(floor_file, std::string_view(whole.data(), whole.size() * k / kPages))
                                .has_value();
            });
            open_s.push_back(open.wall);
            saves_s.push_back(saves);
            return open.wall >= 0 && saved;
        },
        "floor", "vs_floor");
    // Only where the calls ran: outside the namespace the inner run's
    // figures came with its counters. The floor's two parts say how much
    // of the excess lies in the saves: everything vove does beyond the
    // open is set against saves_s.
    if (calls > 0) {
        state.counters["calls"] = calls;
        state.counters["floor_open_s"] = bench::median(open_s);
        state.counters["floor_saves_s"] = bench::median(saves_s);
    }
}
BENCHMARK(BM_OfficialSeedSuffix)->Unit(benchmark::kMillisecond)->Iterations(4)->UseManualTime();

// Against one fast load of the official chain; the local chain is that
// chain, saved again before each run so that nothing this process keeps
// (its chain, a validated tip) spares the catch-up any work.
template <class Run>
void run_at_reference(benchmark::State& state, const std::string& name, std::size_t seed_count, Run run) {
    if (ran_in_a_namespace_instead(state, name)) return;
    if (!seed_node().ready()) {
        state.SkipWithError("the seed node did not start");
        return;
    }
    Config config = seed_client_config();
    config.p2p.official_seeds = std::vector<std::string>(seed_count, seed_node().address());
    if (!bench::even_pairs(state)) return;
    bench::Pairs pairs("run", "fast_load", "vs_fast_load");
    std::size_t pair = 0;
    for (auto _ : state) {
        save_chain_state(config, bench().official).value();
        record_validated_tip(config, bench().genesis_only.blocks);
        bench::SideTime load_s, run_s;
        bench::run_pair(
            pair++, [&] { run_s = bench::timed_side([&] { return run(config); }); },
            [&] { load_s = bench::timed_side([&] { return load_chain_state_fast(config).has_value(); }); });
        if (run_s.wall < 0) state.SkipWithError("not done at the official tip");
        pairs.add(state, run_s, load_s);
    }
    pairs.report(state);
}

void BM_OfficialSeedCatchUpAtReference(benchmark::State& state) {
    run_at_reference(state, __func__, 1, [](const Config& c) {
        auto report = run_official_catch_up(c, 30000);
        return report && report->height == kBlocks && report->chains_adopted == 0;
    });
}
BENCHMARK(BM_OfficialSeedCatchUpAtReference)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

void BM_OfficialSeedProbeSummary(benchmark::State& state) {
    run_at_reference(state, __func__, 4, [](const Config& c) {
        const SeedTipSummary summary = probe_official_seeds_summary(c, 1500);
        return summary.responded == 4 && summary.best_height == kBlocks;
    });
}
BENCHMARK(BM_OfficialSeedProbeSummary)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

}  // namespace
}  // namespace vove
