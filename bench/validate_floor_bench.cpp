// `vove validate` of a 20,000-block chain (tools/gen_chain: a coinbase and
// one signed payment a block) as a user runs it, a fresh process, against
// its floor: bench/floor/validate_floor.cpp, one process too, which reads
// the chain's chain.json once through the page cache (slices on every core,
// each thread reading into an uninitialised buffer it reuses: the cheapest
// way to bring the file's bytes in) and then does the hashing and
// signature checks any validation of that chain must do, with vove's own
// hashing, on every core (its header says what it leaves out). The floor's
// work is written from the same chain before the timing. Both programs are
// started directly, no shell between, their output into a file.
//
// Every figure is a whole process. Each iteration is a pair, validate and
// floor + read, the side that runs first swapping every pair (an even
// number of them), and each ratio is the median of the pairs' ratios (a
// pair shares the machine's load). Target: "vs_floor_and_read" (wall) at
// most 1.3; "cpu_vs_floor_and_read", from both sides' CPU seconds, says how
// much of it is work rather than waiting for cores. "read_share" is the
// read's part of the floor's wall time, as the floor times it, and
// "read_cpu_share" of its CPU. The same iteration runs `vove validate` of a
// 40,000-block chain after the pair: "vs_half" should be at most 2.05.
// "load_1m_min" and "load_1m_max" bound the machine's load over the run: a
// figure taken above 2 is a figure of the load. Run alone:
//   vove_bench --benchmark_filter=BM_ValidateAgainstFloor
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ledger/chain_file.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "node_processes.h"
#include "support/files.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

namespace fs = std::filesystem;

struct FloorWork {
    std::string bytes = "vfloor1\n";
    template <class T>
    void number(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void raw(std::span<const std::uint8_t> data) { bytes.append(data.begin(), data.end()); }
};

// The floor's work for the chain in `chain_json`: every header, every
// transaction's serialization, and per signed input its signing form with
// its key and signature. False when the chain does not read.
bool write_floor_work(const fs::path& chain_json, const fs::path& out) {
    const auto text = testing::read_file(chain_json);
    if (!text) return false;
    const auto record = parse_chain_json_parallel(*text);
    if (!record) return false;
    std::unordered_map<Hash32, const Transaction*, Hash32Hasher> by_txid;
    std::vector<Bytes> preimages;
    struct Signed {
        std::uint32_t preimage;
        std::span<const std::uint8_t> key;
        std::span<const std::uint8_t> signature;
    };
    std::vector<Signed> checks;
    FloorWork work;
    work.number<std::uint64_t>(record->blocks.size());
    for (const Block& block : record->blocks) {
        work.raw(header_bytes(block.header));
        for (const Transaction& tx : block.transactions) {
            preimages.push_back(serialize_tx(tx));
            by_txid.emplace(compute_txid(tx), &tx);
            if (tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null()) continue;
            for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
                const auto spent = by_txid.find(tx.inputs[i].previous_output.txid);
                if (spent == by_txid.end()) return false;
                const Bytes& script = spent->second->outputs.at(tx.inputs[i].previous_output.vout).script_pubkey;
                Bytes signing = serialize_tx(tx, SigningSubstitution{i, script});
                signing.insert(signing.end(), {0x01, 0x00, 0x00, 0x00});
                preimages.push_back(std::move(signing));
                // The signature script: u16 key length, key, u16 signature length, signature.
                const Bytes& s = tx.inputs[i].signature_script;
                const std::size_t key_len = s.at(0) | (s.at(1) << 8);
                const std::size_t sig_len = s.at(2 + key_len) | (s.at(3 + key_len) << 8);
                checks.push_back({static_cast<std::uint32_t>(preimages.size() - 1),
                                  std::span(s).subspan(2, key_len), std::span(s).subspan(4 + key_len, sig_len)});
            }
        }
    }
    work.number<std::uint64_t>(preimages.size());
    for (const Bytes& p : preimages) {
        work.number<std::uint32_t>(static_cast<std::uint32_t>(p.size()));
        work.raw(p);
    }
    work.number<std::uint64_t>(checks.size());
    for (const Signed& c : checks) {
        work.number<std::uint32_t>(c.preimage);
        work.number<std::uint8_t>(static_cast<std::uint8_t>(c.key.size()));
        work.raw(c.key);
        work.number<std::uint8_t>(static_cast<std::uint8_t>(c.signature.size()));
        work.raw(c.signature);
    }
    std::ofstream(out, std::ios::binary) << work.bytes;
    return true;
}

// `argv` run as a user runs it: the program started directly (no shell
// between), its standard output into `out`, its standard error kept, and
// waited for. The wall seconds from the start to the reaping (negative when
// it could not start or did not exit 0) and the CPU seconds of all its
// threads.
bench::SideTime run_program(const std::vector<std::string>& argv, const fs::path& out) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    bench::SideTime time;
    if (started != 0) return time;
    int status = 0;
    struct rusage usage {};
    pid_t reaped = -1;
    while ((reaped = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) time.wall = bench::seconds_since(begin);
    time.cpu = bench::seconds_of(usage.ru_utime) + bench::seconds_of(usage.ru_stime);
    return time;
}

std::vector<std::string> validate_command(const fs::path& dir) {
    return {(bench::build_dir() / "vove").string(), "--config", (dir / "node.toml").string(), "validate"};
}

// A node directory with a chain of `blocks` blocks, validated once (which
// leaves the validated record, as a user's directory has it).
bool chain_dir(const fs::path& dir, std::uint32_t blocks) {
    bench::write_node(dir, 1, "");
    return bench::generate_chain(dir, blocks) && run_program(validate_command(dir), dir / "validate.out").wall >= 0;
}

// What one run of the floor said about itself.
struct FloorReport {
    bool passed = false;  // every check of its work passed
    double read_s = 0;
    double read_cpu_s = 0;
};

FloorReport floor_report(const fs::path& out) {
    FloorReport report;
    const auto text = testing::read_file(out);
    if (!text) return report;
    const std::size_t read_line = text->find("\nread ");
    long long bytes = 0;
    report.passed = text->find(" 0 failed\n") != std::string::npos && read_line != std::string::npos &&
                    std::sscanf(text->c_str() + read_line, "\nread %lld bytes in %lf s, %lf s of CPU", &bytes,
                                &report.read_s, &report.read_cpu_s) == 3 &&
                    bytes > 0;
    return report;
}

void BM_ValidateAgainstFloor(benchmark::State& state) {
    if (!bench::even_pairs(state)) return;
    const fs::path root = testing::temp_dir_removed_at_exit("vove-validate-floor-bench");
    const fs::path half = root / "c20000";
    const fs::path whole = root / "c40000";
    const fs::path work = root / "floor.work";
    if (!chain_dir(half, 20000) || !chain_dir(whole, 40000) ||
        !write_floor_work(half / "data" / "chain.json", work)) {
        state.SkipWithError("the chains or the floor's work could not be made");
        return;
    }
    const std::vector<std::string> floor = {(bench::build_dir() / "vove_validate_floor").string(), work.string(),
                                            (half / "data" / "chain.json").string()};
    const fs::path floor_out = root / "floor.out";
    const fs::path validate_out = root / "validate.out";
    if (run_program(floor, floor_out).wall < 0 || !floor_report(floor_out).passed) {
        state.SkipWithError("the floor did not pass its work");
        return;
    }
    bench::Pairs pairs("validate_20000", "floor_and_read", "vs_floor_and_read");
    std::vector<double> whole_s, half_ratios, read_s, read_cpu_s, read_shares, read_cpu_shares;
    std::size_t pair = 0;
    for (auto _ : state) {
        bench::SideTime v, f;
        bench::run_pair(
            pair++, [&] { v = run_program(validate_command(half), validate_out); },
            [&] { f = run_program(floor, floor_out); });
        const FloorReport read = floor_report(floor_out);
        const bench::SideTime w = run_program(validate_command(whole), validate_out);
        if (v.wall < 0 || f.wall < 0 || w.wall < 0 || !read.passed) {
            state.SkipWithError("a run failed");
            return;
        }
        pairs.add(state, v, f);
        whole_s.push_back(w.wall);
        half_ratios.push_back(w.wall / v.wall);
        read_s.push_back(read.read_s);
        read_cpu_s.push_back(read.read_cpu_s);
        read_shares.push_back(read.read_s / f.wall);
        read_cpu_shares.push_back(f.cpu > 0 ? read.read_cpu_s / f.cpu : 0);
    }
    using bench::median;
    pairs.report(state);
    state.counters["read_s"] = median(read_s);
    state.counters["read_cpu_s"] = median(read_cpu_s);
    state.counters["read_share"] = median(read_shares);
    state.counters["read_cpu_share"] = median(read_cpu_shares);
    state.counters["validate_40000_s"] = median(whole_s);
    state.counters["vs_half"] = median(half_ratios);
}
BENCHMARK(BM_ValidateAgainstFloor)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
