// Saves of a long chain through update_chain, the one path every command
// saves by.
//
// BM_MineOnStoredChain: `mine` on a chain of 2,000 and of 20,000 blocks.
// The command keeps its chain in memory and each block costs the save of
// chain.json and little more (the gates, a stat before and after, the
// nonce search, the connect). Its baseline is the save `mine` makes: an
// update_chain whose edit connects a block mined beforehand. Each
// iteration is a pair, one mine_one_block and one such save, each on its
// own copy of the chain (both saved once before, as `mine` has saved its
// first block), the side that runs first swapped every pair. Target: "vs_saves", the median of the pairs' ratios,
// at most 1.3.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "bench_chains.h"
#include "config/config.h"
#include "ledger/chain_file.h"
#include "ledger/connect.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "mining/mine.h"
#include "platform/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "timing.h"

namespace vove {
namespace {

class OfflineNode : public NodeServices {
public:
    Result<SyncReport> catch_up(const Config&, std::uint64_t, bool) const override { return SyncReport{}; }
    Result<std::uint64_t> relay_tx(const Config&, const Transaction&) const override { return 0; }
    Result<std::uint64_t> rebroadcast_tx(const Config&, const Hash32&) const override { return 0; }
    Result<std::uint64_t> relay_block(const Config&, const Block&) const override { return 0; }
};

// The chain of `blocks` blocks as a command holds it after a full open.
const StoredChain& opened_chain(std::uint32_t blocks) {
    static std::map<std::uint32_t, StoredChain> opened;
    if (auto it = opened.find(blocks); it != opened.end()) return it->second;
    return opened.emplace(blocks, open_stored_chain(bench_chain(blocks), feature_hooks()).value()).first->second;
}

// A copy of `chain` saved into a scratch data directory of its own, as
// the process that holds it saved it last: the identity of that file is
// known.
struct ScratchChain {
    Config config;
    StoredChain chain;
};

std::unique_ptr<ScratchChain> scratch_copy(const std::string& name, const StoredChain& chain) {
    static std::map<std::string, std::filesystem::path> dirs;
    if (!dirs.contains(name)) dirs[name] = testing::temp_dir_removed_at_exit("vove-stored-chain-bench-" + name);
    auto out = std::make_unique<ScratchChain>();
    out->config = bench_config(dirs[name]);
    out->chain = chain;
    const StoragePaths paths = storage_paths(out->config);
    std::filesystem::remove_all(paths.data_dir);
    std::filesystem::create_directories(paths.data_dir);
    if (!save_chain_state(out->config, out->chain.loaded.state)) return nullptr;
    const auto identity = platform::file_identity(paths.chain);
    if (!identity || !*identity) return nullptr;
    out->chain.identity = **identity;
    return out;
}

void BM_MineOnStoredChain(benchmark::State& state) {
    if (!bench::even_pairs(state)) return;
    const auto chain_blocks = static_cast<std::uint32_t>(state.range(0));
    const StoredChain& base = opened_chain(chain_blocks);
    const Config& config = bench_chain(chain_blocks);
    // The baseline's blocks, one per pair, mined beforehand on its copy.
    SyntheticChain maker = SyntheticChain::start(config).value();
    maker.state() = base.loaded.state;
    std::vector<Block> premined;
    for (std::int64_t i = 0; i < state.max_iterations; ++i) premined.push_back(maker.add_block().value());

    auto mined = scratch_copy("mine", base);
    auto saved = scratch_copy("save", base);
    if (!mined || !saved) {
        state.SkipWithError("the copies of the chain were not saved");
        return;
    }
    Hash20 miner_hash{};
    miner_hash.fill(0x17);
    const Address miner{config.network.address_prefix, miner_hash};
    const OfflineNode node;
    bench::Pairs pairs("mine", "save", "vs_saves");
    std::size_t pair = 0;
    std::streambuf* out = std::cout.rdbuf(nullptr);  // the "mined height=" lines
    for (auto _ : state) {
        bench::SideTime mine_s, save_s;
        const Block& block = premined[pair];
        const auto mine = [&] {
            bench::settle_the_disk(mined->config.node.data_dir);
            mine_s = bench::timed_side(
                [&] { return mine_one_block(mined->config, node, miner, mined->chain).has_value(); });
        };
        const auto save = [&] {
            bench::settle_the_disk(saved->config.node.data_dir);
            save_s = bench::timed_side([&] {
                return update_chain(saved->config, saved->chain, [&](LoadedChain& current) -> Status {
                           (void)VOVE_TRY(connect_block(current, block, saved->config));
                           return {};
                       })
                    .has_value();
            });
        };
        bench::run_pair(pair++, mine, save);
        if (mine_s.wall < 0 || save_s.wall < 0) {
            std::cout.rdbuf(out);
            state.SkipWithError("a block was not mined or not saved");
            return;
        }
        pairs.add(state, mine_s, save_s);
    }
    std::cout.rdbuf(out);
    pairs.report(state);
}
BENCHMARK(BM_MineOnStoredChain)
    ->ArgName("blocks")
    ->Arg(2000)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MineOnStoredChain)
    ->ArgName("blocks")
    ->Arg(20000)
    ->Iterations(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
