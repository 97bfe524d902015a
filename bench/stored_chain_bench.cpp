// Saves of a long chain through update_chain, the one path every command
// saves by.
//
// BM_MineOnStoredChain: `mine` on a chain of 2,000 and of 20,000 blocks.
// The command keeps its chain in memory and each block costs the save of
// chain.json and little more (the gates, a stat before and after, the
// nonce search, the connect). Its baseline is the save `mine` makes: an
// update_chain whose edit connects a block mined beforehand, the whole
// text written as `mine` writes it. Each iteration is a pair, one mine_one_block and
// one such save, each on its own copy of the chain (both saved once
// before, as `mine` has saved its first block), the side that runs first
// swapped every pair. Target: "vs_saves", the median of the pairs' ratios,
// at most 1.3.
//
// BM_CarriedSaveAgainstWhole: the save of each caller's own change made two
// ways, the text of the blocks the replaced file already holds copied from
// it ("carried", update_chain with the layout of that file) or the whole
// text written ("whole", the same with no layout): "change" 0 is `mine`'s
// (one block), 1 the seed fetch's (a page of 500 blocks, each with a
// payment, taken as a trusted segment), 2 `send`'s (one payment into the
// mempool). Each side works on its own copy of the chain, saved once just
// before by the same process; the pairs alternate as above, each side
// after a syncfs of the scratch file system. "vs_whole" is the median of
// the pairs' ratios, "vs_whole_lo" and "vs_whole_hi" its noise band: a
// caller keeps the carried save only where the band lies below 1.0 at
// both lengths. On ext4 on a quiet machine (load 1.2 to 3.7), over six
// runs, the carried save spent 0.62 to 0.94 of the whole write's CPU; the
// 95% band of the mean of the six runs' medians lay below 1.0 for `send`
// (0.937 to 0.972 at 2,000 blocks, 0.960 to 0.977 at 20,000), but reached
// 1.008 for `mine` at 20,000 and 1.009 for the page at 2,000. A single
// run's band is narrower than the spread between runs, so the runs'
// medians decide: `send` carries, `mine` and the seed fetch write whole.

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
#include "ledger/fork_choice.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "mining/mine.h"
#include "platform/files.h"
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
// the process that holds it saved it last: its identity and the layout of
// that file are known.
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
    if (!write_chain_json(paths.chain, out->chain.loaded.state, nullptr, out->chain.text_layout)) return nullptr;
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
                saved->chain.text_layout.reset();  // written whole, as `mine` writes it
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

// Each caller's own change, made ready on a copy of the chain.
struct Changes {
    Block block;               // mine: one block on the tip
    std::vector<Block> page;   // the seed fetch: the next 500 blocks
    Transaction payment;       // send: a payment of a coin the chain holds
};

const Changes& changes_of(std::uint32_t blocks) {
    static std::map<std::uint32_t, Changes> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const Config& config = bench_chain(blocks);
    SyntheticChain maker = SyntheticChain::start(config).value();
    maker.state() = opened_chain(blocks).loaded.state;
    Changes out;
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    out.payment = maker.pay(outpoint_of(maker.state().blocks[2].transactions[0], 0), payee, {1000}, 1000).value();
    out.block = maker.make_block({}).value();
    // The page continues the chain's payments: its blocks are as long as
    // the chain's.
    OutPoint coin = outpoint_of(maker.state().blocks.back().transactions.back(), 1);
    for (int i = 0; i < 500; ++i) {
        Transaction payment = maker.pay(coin, payee, {1000}, 1000).value();
        coin = outpoint_of(payment, 1);
        out.page.push_back(maker.add_block({std::move(payment)}).value());
    }
    return made.emplace(blocks, std::move(out)).first->second;
}

void BM_CarriedSaveAgainstWhole(benchmark::State& state) {
    if (!bench::even_pairs(state)) return;
    const auto chain_blocks = static_cast<std::uint32_t>(state.range(0));
    const auto change_kind = state.range(1);
    const StoredChain& base = opened_chain(chain_blocks);
    const Changes& changes = changes_of(chain_blocks);
    // The fetch holds a chain loaded on trust (no validated record beside
    // its saves); `mine` and `send` one that was replayed.
    StoredChain held = base;
    held.validated = change_kind != 1;
    const ChainChange change = [&](LoadedChain& current) -> Status {
        const Config& params = bench_chain(chain_blocks);
        if (change_kind == 0) {
            (void)VOVE_TRY(connect_block(current, changes.block, params));
        } else if (change_kind == 1) {
            if (!VOVE_TRY(accept_chain_segment(current, chain_blocks + 1, changes.page, params, true)))
                return fail("the page was not taken");
        } else {
            (void)VOVE_TRY(accept_to_mempool(current, changes.payment, params));
        }
        return {};
    };
    bench::Pairs pairs("carried", "whole", "vs_whole");
    std::size_t pair = 0;
    for (auto _ : state) {
        auto carried = scratch_copy("carried", held);
        auto whole = scratch_copy("whole", held);
        if (!carried || !whole) {
            state.SkipWithError("the copies of the chain were not saved");
            return;
        }
        whole->chain.text_layout.reset();  // no layout: the whole text
        bench::SideTime carried_s, whole_s;
        const auto save = [&](ScratchChain& side, bench::SideTime& into) {
            bench::settle_the_disk(side.config.node.data_dir);
            into = bench::timed_side([&] { return update_chain(side.config, side.chain, change).has_value(); });
        };
        bench::run_pair(pair++, [&] { save(*carried, carried_s); }, [&] { save(*whole, whole_s); });
        if (carried_s.wall < 0 || whole_s.wall < 0) {
            state.SkipWithError("a save failed");
            return;
        }
        pairs.add(state, carried_s, whole_s);
    }
    pairs.report(state);
}
BENCHMARK(BM_CarriedSaveAgainstWhole)
    ->ArgNames({"blocks", "change"})
    ->ArgsProduct({{2000}, {0, 1, 2}})
    ->Iterations(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarriedSaveAgainstWhole)
    ->ArgNames({"blocks", "change"})
    ->ArgsProduct({{20000}, {0, 1, 2}})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
