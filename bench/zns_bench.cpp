// Names on a long chain: opening a 20,000-block chain whose every block
// (from coinbase maturity on) carries one name registration should take at
// most 1.1 times opening the same chain with the marker's bytes no longer a
// record (the fold adds one hashed insert per registration, never a walk), and
// resolving a name once the chain is open is one map lookup.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "paths.h"
#include "config/config.h"
#include "extensions/zns_name.h"
#include "extensions/zns_resolve.h"
#include "ledger/chain_open.h"
#include "ledger/loaded_chain.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_extensions.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

constexpr std::uint32_t kBlocks = 20'000;

std::filesystem::path source_dir() { return vove::bench::source_dir(); }

// The chain of `kBlocks` blocks, written once per process: a name
// registration in every block from coinbase maturity on, or in its place
// the same bytes no longer a record.
const Config& chain_of(bool names) {
    static std::map<bool, Config> made;
    if (auto it = made.find(names); it != made.end()) return it->second;
    const auto dir = testing::temp_dir_removed_at_exit(std::string("vove-zns-bench-") + (names ? "names" : "plain"));
    Config config =
        parse_config_text(testing::read_file(source_dir() / "config" / "regtest.toml").value()).value();
    config.node.data_dir = dir.string();
    config.p2p.enabled = false;
    const SyntheticChain chain = make_synthetic_names_chain(config, kBlocks, names).value();
    save_chain_state(config, chain.state()).value();
    return made.emplace(names, config).first->second;
}

void BM_OpenChain(benchmark::State& state) {
    const Config& config = chain_of(state.range(0) != 0);
    for (auto _ : state) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
// 0: plain outputs, 1: a registration in every block.
BENCHMARK(BM_OpenChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both chains opened alternately, so a busy machine weighs on both alike:
// "vs_plain" (the medians' ratio) should be at most 1.1.
void BM_OpenNamesAgainstPlain(benchmark::State& state) {
    const Config& plain = chain_of(false);
    const Config& names = chain_of(true);
    const auto open_secs = [&](const Config& config) {
        return bench::timed([&] {
            if (auto opened = open_chain_state(config, feature_hooks()); !opened)
                state.SkipWithError(opened.error().display_chain().c_str());
        });
    };
    std::vector<double> plain_s, names_s;
    // Each side goes first in every other round, so neither always meets
    // the other's leftovers.
    for (auto _ : state) {
        if (plain_s.size() % 2 == 0) {
            plain_s.push_back(open_secs(plain));
            names_s.push_back(open_secs(names));
        } else {
            names_s.push_back(open_secs(names));
            plain_s.push_back(open_secs(plain));
        }
        state.SetIterationTime(names_s.back());
    }
    std::ranges::sort(plain_s);
    std::ranges::sort(names_s);
    state.counters["plain_s"] = plain_s[plain_s.size() / 2];
    state.counters["names_s"] = names_s[names_s.size() / 2];
    state.counters["vs_plain"] = names_s[names_s.size() / 2] / plain_s[plain_s.size() / 2];
}
BENCHMARK(BM_OpenNamesAgainstPlain)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_ResolveName(benchmark::State& state) {
    const Config& config = chain_of(true);
    const LoadedChain loaded = open_chain_state(config, feature_hooks()).value();
    for (auto _ : state) {
        auto resolved = resolve_recipient(config, loaded.features, " Name12345.ZAV ");
        if (!resolved) state.SkipWithError(resolved.error().display_chain().c_str());
        benchmark::DoNotOptimize(resolved);
    }
}
BENCHMARK(BM_ResolveName)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vove
