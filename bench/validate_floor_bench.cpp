// `vove validate` of a 20,000-block chain (tools/gen_chain: a coinbase and
// one signed payment a block) as a user runs it, a fresh process, beside
// its CPU floor: bench/floor/validate_floor.cpp, a program with no vove code
// that does only the hashing and the signature checks any validation of
// that chain must do (SHA-256d of every header and preimage, one
// libsecp256k1 verification per payment, all cores). Its work is written
// from the same chain before the timing. Both run as processes, alternated,
// and the medians are compared: "vs_floor" should be at most 1.3. The same
// run times `vove validate` of a 40,000-block chain, alternated with the
// 20,000 one: "vs_half" should be at most 2.05.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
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
#include "platform/files.h"
#include "support/temp_dirs.h"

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
    const auto text = platform::read_file(chain_json);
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

// Wall seconds of a shell command, and its CPU seconds in `cpu` when given;
// negative when it fails.
double run_secs(const std::string& command, double* cpu = nullptr) {
    const double cpu_before = children_cpu_secs();
    const auto begin = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (cpu != nullptr) *cpu = children_cpu_secs() - cpu_before;
    return rc == 0 ? secs : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string validate_command(const fs::path& dir) {
    return quoted(bench::build_dir() / "vove") + " --config " + quoted(dir / "node.toml") + " validate > /dev/null";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A node directory with a chain of `blocks` blocks, validated once (which
// leaves the validated record, as a user's directory has it).
bool chain_dir(const fs::path& dir, std::uint32_t blocks) {
    bench::write_node(dir, 1, "");
    return bench::generate_chain(dir, blocks) && run_secs(validate_command(dir)) >= 0;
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
    const std::string floor = quoted(bench::build_dir() / "vove_validate_floor") + " " + quoted(work) + " > /dev/null";
    std::vector<double> validate_s, floor_s, whole_s, validate_cpu_s, floor_cpu_s;
    for (auto _ : state) {
        double v_cpu = 0;
        double f_cpu = 0;
        const double v = run_secs(validate_command(half), &v_cpu);
        const double f = run_secs(floor, &f_cpu);
        const double w = run_secs(validate_command(whole));
        if (v < 0 || f < 0 || w < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        validate_s.push_back(v);
        floor_s.push_back(f);
        whole_s.push_back(w);
        validate_cpu_s.push_back(v_cpu);
        floor_cpu_s.push_back(f_cpu);
        state.SetIterationTime(v);
    }
    state.counters["validate_20000_s"] = median(validate_s);
    state.counters["floor_s"] = median(floor_s);
    state.counters["validate_40000_s"] = median(whole_s);
    state.counters["vs_floor"] = median(validate_s) / median(floor_s);
    state.counters["vs_half"] = median(whole_s) / median(validate_s);
    // The CPU both spend, which other work on the machine does not change:
    // when "vs_floor" is high but "cpu_vs_floor" is not, the difference is
    // waiting for cores, not work.
    state.counters["validate_cpu_s"] = median(validate_cpu_s);
    state.counters["floor_cpu_s"] = median(floor_cpu_s);
    state.counters["cpu_vs_floor"] = median(validate_cpu_s) / median(floor_cpu_s);
}
BENCHMARK(BM_ValidateAgainstFloor)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
