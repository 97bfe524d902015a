// `vove validate` of a 20,000-block chain (tools/gen_chain: a coinbase and
// one signed payment a block) as a user runs it, a fresh process, against
// its floor: bench/floor/validate_floor.cpp (the hashing and signature
// checks any validation of that chain must do, with vove's own hashing, on
// every core; its header says what it leaves out) plus one read of the
// chain's chain.json through the page cache by the same program's read
// mode (slices on every core, each thread reading into a buffer it reuses:
// the cheapest way to bring the file's bytes in). The floor's work is
// written from the same chain before the timing.
//
// Every figure is a whole process. Each iteration runs validate beside
// floor + read, the pair's order swapped every iteration, and each ratio is
// the median of the pairs' ratios (a pair shares the machine's load):
// "vs_floor_and_read" (wall) should be at most 1.3, "cpu_vs_floor_and_read"
// says how much of it is work rather than waiting for cores. The same
// iteration runs `vove validate` of a 40,000-block chain beside the 20,000
// one: "vs_half" should be at most 2.05. "load_1m" is the machine's load
// average over the run: a figure taken above 2 is a figure of the load.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// CPU seconds (user and system) of every child reaped so far.
double children_cpu_secs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Run {
    double wall = -1;  // negative when the command failed
    double cpu = 0;
};

Run run(const std::string& command) {
    const double cpu_before = children_cpu_secs();
    const auto begin = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    Run out;
    out.wall = rc == 0 ? bench::seconds_since(begin) : -1;
    out.cpu = children_cpu_secs() - cpu_before;
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string validate_command(const fs::path& dir) {
    return quoted(bench::build_dir() / "vove") + " --config " + quoted(dir / "node.toml") + " validate > /dev/null";
}

// A node directory with a chain of `blocks` blocks, validated once (which
// leaves the validated record, as a user's directory has it).
bool chain_dir(const fs::path& dir, std::uint32_t blocks) {
    bench::write_node(dir, 1, "");
    return bench::generate_chain(dir, blocks) && run(validate_command(dir)).wall >= 0;
}

// True when the floor reports every check of its work passed.
bool floor_passes(const std::string& floor) {
    std::FILE* out = ::popen(floor.c_str(), "r");
    if (out == nullptr) return false;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    return ::pclose(out) == 0 && read && std::string(line).find(" 0 failed") != std::string::npos;
}

void BM_ValidateAgainstFloor(benchmark::State& state) {
    const fs::path root = testing::temp_dir_removed_at_exit("vove-validate-floor-bench");
    const fs::path half = root / "c20000";
    const fs::path whole = root / "c40000";
    const fs::path work = root / "floor.work";
    if (!chain_dir(half, 20000) || !chain_dir(whole, 40000) ||
        !write_floor_work(half / "data" / "chain.json", work)) {
        state.SkipWithError("the chains or the floor's work could not be made");
        return;
    }
    const std::string floor = quoted(bench::build_dir() / "vove_validate_floor") + " " + quoted(work);
    if (!floor_passes(floor)) {
        state.SkipWithError("the floor did not pass its work");
        return;
    }
    const std::string read = quoted(bench::build_dir() / "vove_validate_floor") + " --read " +
                             quoted(half / "data" / "chain.json") + " > /dev/null";
    std::vector<double> validate_s, floor_s, read_s, whole_s, validate_cpu_s, floor_cpu_s, read_cpu_s;
    std::vector<double> ratios, cpu_ratios, half_ratios, loads;
    bool floor_first = false;
    for (auto _ : state) {
        loads.push_back(bench::load_1m());
        Run f, r, v;
        if (floor_first) {
            f = run(floor + " > /dev/null");
            r = run(read);
        }
        v = run(validate_command(half));
        if (!floor_first) {
            f = run(floor + " > /dev/null");
            r = run(read);
        }
        const Run w = run(validate_command(whole));
        floor_first = !floor_first;
        if (v.wall < 0 || f.wall < 0 || r.wall < 0 || w.wall < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        validate_s.push_back(v.wall);
        floor_s.push_back(f.wall);
        read_s.push_back(r.wall);
        whole_s.push_back(w.wall);
        validate_cpu_s.push_back(v.cpu);
        floor_cpu_s.push_back(f.cpu);
        read_cpu_s.push_back(r.cpu);
        ratios.push_back(v.wall / (f.wall + r.wall));
        cpu_ratios.push_back(v.cpu / (f.cpu + r.cpu));
        half_ratios.push_back(w.wall / v.wall);
        state.SetIterationTime(v.wall);
    }
    using bench::median;
    loads.push_back(bench::load_1m());
    state.counters["validate_20000_s"] = median(validate_s);
    state.counters["floor_s"] = median(floor_s);
    state.counters["read_s"] = median(read_s);
    state.counters["validate_40000_s"] = median(whole_s);
    state.counters["vs_floor_and_read"] = median(ratios);
    state.counters["vs_half"] = median(half_ratios);
    // The CPU both spend, which other work on the machine changes far less:
    // when the wall ratio is high but the CPU ratio is not, the difference
    // is waiting for cores, not work.
    state.counters["validate_cpu_s"] = median(validate_cpu_s);
    state.counters["floor_cpu_s"] = median(floor_cpu_s);
    state.counters["read_cpu_s"] = median(read_cpu_s);
    state.counters["cpu_vs_floor_and_read"] = median(cpu_ratios);
    state.counters["load_1m_min"] = *std::ranges::min_element(loads);
    state.counters["load_1m_max"] = *std::ranges::max_element(loads);
}
BENCHMARK(BM_ValidateAgainstFloor)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
