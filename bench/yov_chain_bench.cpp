// Opening a 20,000-block chain from tools/gen_chain whose every tenth
// payment is a YOV record (a purchase first, then transfers paying their
// fees in ZAV or, one in five, in YOV): the second asset's fold and rules
// should cost no more than their records, within 1.3 times the plain chain
// of as many blocks. The chain of the same shape with one-atom payments in
// place of the records ("same_shape") shows what the extra transactions
// cost by themselves. The three opens alternate, so a busy machine weighs
// on all alike; the counters are medians and their ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "node_processes.h"
#include "support/files.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

namespace fs = std::filesystem;

// A directory holding gen_chain's chain of `blocks` in `mode`; its config.
std::optional<Config> generated(const fs::path& dir, std::uint32_t blocks, const std::string& mode) {
    const std::string path = bench::write_node(dir, 1, "");
    if (!bench::generate_chain(dir, blocks, mode)) return std::nullopt;
    auto config = parse_config_text(*testing::read_file(path));
    if (!config) return std::nullopt;
    config->p2p.enabled = false;
    return std::move(*config);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_OpenYovChainAgainstPlain(benchmark::State& state) {
    const auto blocks = static_cast<std::uint32_t>(state.range(0));
    const fs::path root = testing::temp_dir_removed_at_exit("vove-yov-chain-bench");
    const auto plain = generated(root / "plain", blocks, "");
    const auto yov = generated(root / "yov", blocks, "yov");
    const auto shape = generated(root / "shape", blocks, "yov-shape");
    if (!plain || !yov || !shape) {
        state.SkipWithError("gen_chain failed");
        return;
    }
    const auto open_secs = [&](const Config& config) {
        return bench::timed([&] {
            if (auto opened = open_chain_state(config, feature_hooks()); !opened)
                state.SkipWithError(opened.error().display_chain().c_str());
        });
    };
    std::vector<double> plain_s, yov_s, shape_s;
    for (auto _ : state) {
        plain_s.push_back(open_secs(*plain));
        yov_s.push_back(open_secs(*yov));
        shape_s.push_back(open_secs(*shape));
        state.SetIterationTime(yov_s.back());
    }
    state.counters["plain_s"] = median(plain_s);
    state.counters["yov_s"] = median(yov_s);
    state.counters["same_shape_s"] = median(shape_s);
    state.counters["vs_plain"] = median(yov_s) / median(plain_s);
    state.counters["vs_same_shape"] = median(yov_s) / median(shape_s);
}
BENCHMARK(BM_OpenYovChainAgainstPlain)->Arg(20000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
