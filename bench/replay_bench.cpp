// Opening a chain: the full replay of N blocks, each with a coinbase and one
// signed one-in-two-out payment (from the block after coinbase maturity on),
// from chain.json in a temporary data directory. The 20,000-block run should
// take at most 2.2 times the 10,000-block run (linear replay), and the
// phases (read and parse, replay, write) are timed on their own too.
//
// The open reads the text in batches that workers cut, read and verify
// across cores while the ordered checks follow on one more thread (each
// batch's text let go once read). BM_OpenAgainstReadAndParse sets a whole
// open of 20,000 blocks against its baseline, chain.json read and parsed as
// the whole-record read of ledger/chain_open.cpp reads it: the file mapped
// and copied out in that read's windows (kWholeReadWindowBytes), one at a
// time, into one buffer that goes round (MappedFile::read_at, never a fresh
// buffer the size of the file, whose first touch of every page would be
// most of the read's cost), each window's blocks and coins parsed across
// cores (read_chain_text_in_windows). "vs_read_parse" (the median of the
// pairs' ratios) has no target: the baseline is no floor of the open, which
// adds to it the signature checks (most of its CPU) and the ordered checks.
// The open's floor is BM_ValidateAgainstFloor's (validate_floor_bench.cpp).
// Both sides report their CPU seconds ("cpu_vs_read_parse" beside the wall
// ratio): on a machine busy with other work the wall ratio says more about
// the load than the open. Run alone:
//   vove_bench --benchmark_filter=BM_OpenAgainstReadAndParse
// 40,000 blocks should open in at most 2.1 times 20,000 ("vs_half").

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_chains.h"
#include "config/config.h"
#include "ledger/chain_file.h"
#include "ledger/chain_open.h"
#include "ledger/chain_pipeline.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "ledger/validated_chain.h"
#include "lib/features.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "timing.h"

namespace vove {
namespace {

const Config& chain_of(std::uint32_t blocks) { return bench_chain(blocks); }

void BM_OpenChainState(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenChainState)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadAndParseChainJson(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto text = testing::read_file(storage_paths(config).chain);
        auto record = parse_chain_json(*text);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadAndParseChainJson)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The text cut at block and coin boundaries and read across cores.
void BM_ParseChainJsonParallel(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const auto text = testing::read_file(storage_paths(config).chain).value();
    for (auto _ : state) benchmark::DoNotOptimize(parse_chain_json_parallel(text));
}
BENCHMARK(BM_ParseChainJsonParallel)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// chain.json read and parsed as the whole-record read reads it, nothing
// checked; false when it does not read.
bool read_and_parse_as_the_whole_record_read(const std::filesystem::path& chain, std::optional<PersistedChainState>& out) {
    const auto mapped = platform::map_file_checked(chain);
    if (!mapped) return false;
    const auto read = [&mapped](std::size_t offset, std::span<char> into) { return mapped->read_at(offset, into); };
    out = read_chain_text_in_windows(mapped->size(), read, kWholeReadWindowBytes);
    return out.has_value();
}

// Each iteration is a pair: one open and one read and parse, the side that
// runs first swapping every pair (an even number of them).
void BM_OpenAgainstReadAndParse(benchmark::State& state) {
    if (!bench::even_pairs(state)) return;
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const auto chain = storage_paths(config).chain;
    bench::Pairs pairs("open", "read_parse", "vs_read_parse");
    std::size_t pair = 0;
    // Each side's result lives in its lambda, so it is freed before the
    // other side starts but after its own clocks stop.
    const auto read_parse = [&] {
        std::optional<PersistedChainState> record;
        return bench::timed_side([&] { return read_and_parse_as_the_whole_record_read(chain, record); });
    };
    const auto open = [&] {
        std::optional<Result<LoadedChain>> opened;
        return bench::timed_side([&] { return (opened = open_chain_state(config, feature_hooks()))->has_value(); });
    };
    for (auto _ : state) {
        bench::SideTime read_s, open_s;
        bench::run_pair(pair++, [&] { open_s = open(); }, [&] { read_s = read_parse(); });
        if (read_s.wall < 0 || open_s.wall < 0) {
            state.SkipWithError("the open or the read and parse failed");
            return;
        }
        pairs.add(state, open_s, read_s);
    }
    pairs.report(state);
}
BENCHMARK(BM_OpenAgainstReadAndParse)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

void BM_OpenTwiceTheBlocks(benchmark::State& state) {
    const Config& half = chain_of(20000);
    const Config& whole = chain_of(40000);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(open_chain_state(half, feature_hooks()));
        const double half_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(open_chain_state(whole, feature_hooks()));
        const double whole_s = seconds_since(start);
        state.counters["open_20000_s"] = half_s;
        state.counters["open_40000_s"] = whole_s;
        state.counters["vs_half"] = whole_s / half_s;
    }
}
BENCHMARK(BM_OpenTwiceTheBlocks)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Peak memory of an open of 20,000 blocks beside the size of the chain it
// ends with: at most 2 times ("peak_vs_state"). A forked child (its own
// address space, its peak reset before the open) measures the open's own
// growth and what is left once the freed memory is handed back; the built
// `vove validate` on the same directory gives a whole program's peak
// ("vove_peak_mib"), which also counts the program itself (about 6 MiB).
std::size_t status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    return 0;
}

struct OpenMemory {
    std::size_t before_kib = 0;
    std::size_t peak_kib = 0;
    std::size_t after_kib = 0;
};

std::optional<OpenMemory> open_memory_in_child(const Config& config) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);
        OpenMemory figures;
        figures.before_kib = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here
        auto opened = open_chain_state(config, feature_hooks());
        figures.peak_kib = status_kib("VmHWM:");
        ::malloc_trim(0);
        figures.after_kib = status_kib("VmRSS:");
        const bool sent = ::write(fds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(opened && sent ? 0 : 1);
    }
    ::close(fds[1]);
    OpenMemory figures;
    const bool got = ::read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return figures;
}

// The peak resident size of `vove --config <config> validate`, in KiB,
// measured by tools/peak_rss (a small process, so the figure is vove's own).
std::optional<long> vove_validate_peak_kib(const Config& config) {
    const auto dir = std::filesystem::path(config.node.data_dir);
    std::string text = testing::read_file(bench_source_dir() / "config" / "regtest.toml").value();
    const std::string from = "data_dir = \"data/regtest\"";
    text.replace(text.find(from), from.size(), "data_dir = \"" + dir.string() + "\"");
    std::ofstream(dir / "bench.toml") << text;
    const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string command = "'" + (build / "peak_rss").string() + "' '" + (build / "vove").string() +
                                "' --config '" + (dir / "bench.toml").string() + "' validate";
    std::FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return std::nullopt;
    long kib = 0;
    const bool read = std::fscanf(out, "%ld", &kib) == 1;
    if (::pclose(out) != 0 || !read) return std::nullopt;
    return kib;
}

void BM_OpenPeakMemory(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        const auto figures = open_memory_in_child(config);
        const auto vove_peak = vove_validate_peak_kib(config);
        if (!figures || !vove_peak) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const double state_mib = static_cast<double>(figures->after_kib - figures->before_kib) / 1024;
        const double peak_mib = static_cast<double>(figures->peak_kib - figures->before_kib) / 1024;
        state.counters["state_mib"] = state_mib;
        state.counters["open_peak_mib"] = peak_mib;
        state.counters["peak_vs_state"] = peak_mib / state_mib;
        state.counters["vove_peak_mib"] = static_cast<double>(*vove_peak) / 1024;
        state.counters["vove_peak_vs_state"] = static_cast<double>(*vove_peak) / 1024 / state_mib;
    }
}
BENCHMARK(BM_OpenPeakMemory)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A read-only command (info, balance, mempool, preflight) on an unchanged
// chain that a full open validated: at most 0.25 times a full open
// ("vs_full"). Beside it, what every save of a validated chain pays for
// that: writing the snapshot and the record against saving chain.json
// ("record_vs_save").
void BM_ReadOnlyOpenOfAValidatedChain(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const StoragePaths paths = storage_paths(config);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto full = open_chain_state(config, feature_hooks());  // leaves the record
        if (!full) state.SkipWithError(full.error().display_chain().c_str());
        const double full_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        auto read = open_chain_state_for_reading(config, feature_hooks());
        if (!read) state.SkipWithError(read.error().display_chain().c_str());
        const double read_s = seconds_since(start);
        state.counters["full_s"] = full_s;
        state.counters["read_only_s"] = read_s;
        state.counters["vs_full"] = read_s / full_s;
        if (!read) break;

        // What a save of a validated chain adds for the next reader (the
        // snapshot and the record) beside the save of chain.json itself.
        start = std::chrono::steady_clock::now();
        if (!save_chain_state(config, read->state)) state.SkipWithError("save failed");
        const double save_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        {
            StorageLock lock;
            auto dir = lock_data_dir(paths, platform::FileLockMode::exclusive);
            const auto identity = platform::file_identity(paths.chain);
            if (!dir || !identity || !*identity ||
                !write_validated_record_locked(paths, config, read->state, **identity))
                state.SkipWithError("record not written");
        }
        const double record_s = seconds_since(start);
        state.counters["save_s"] = save_s;
        state.counters["record_s"] = record_s;
        state.counters["record_vs_save"] = record_s / save_s;
    }
}
BENCHMARK(BM_ReadOnlyOpenOfAValidatedChain)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReplayOnly(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(replay_and_verify_chain(chain, config, feature_hooks()));
}
BENCHMARK(BM_ReplayOnly)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveChainState(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(save_chain_state(config, chain));
}
BENCHMARK(BM_SaveChainState)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vove

namespace vove {
namespace {

void BM_ChainJsonText(benchmark::State& state) {
    const Config& config = chain_of(static_cast<std::uint32_t>(state.range(0)));
    const ChainState chain = load_chain_state_fast(config).value();
    for (auto _ : state) benchmark::DoNotOptimize(chain_json_text(chain));
}
BENCHMARK(BM_ChainJsonText)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vove
