// The library and governance through the whole ledger.
// - Opening a 20,000-block chain shaped like replay_bench's (one signed
//   payment a block) where every tenth block holds a post, a comment, a
//   library vote and a governance vote instead: it should open in at most
//   1.15 times its twin of the same shape, which carries the same bytes
//   with no record ("vs_same_shape").
// - Connecting one block holding a comment and a governance vote on a chain
//   whose fold holds 1,000 or 10,000 earlier library and governance actions:
//   the two should be at most 1.2 times apart.
// The *AgainstPlain and *Growth benchmarks time both sides in one run,
// alternating them so a busy machine weighs on both alike, and report the
// median of each side and their ratio as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "config/config.h"
#include "extensions/record_memo.h"
#include "bench_chains.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/signature_cache.h"
#include "lib/features.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "support/synthetic_extensions.h"
#include "support/synthetic_yov.h"
#include "timing.h"

namespace vove {
namespace {

// A marker transaction of the synthetic miner paid from `coin`, its change last.
Transaction marker_tx(const SyntheticChain& chain, const OutPoint& coin, const std::string& record,
                      std::uint64_t fee) {
    const TxOut marker{1, Bytes(record.begin(), record.end())};
    return chain.pay(coin, chain.miner(), {}, fee, std::span(&marker, 1)).value();
}

// With `with_records` false the same chain carries, in place of each record,
// the same bytes no longer a record: as many signed transactions, blocks,
// coins and bytes, and no library or governance action.
const Config& extensions_chain(std::uint32_t blocks, bool with_records = true) {
    static std::map<std::pair<std::uint32_t, bool>, Config> made;
    if (auto it = made.find({blocks, with_records}); it != made.end()) return it->second;
    const auto dir = testing::temp_dir_removed_at_exit(cat("vove-extensions-bench-", blocks, with_records ? "" : "-shape"));
    Config config = bench_config(dir);
    const SyntheticChain chain = make_synthetic_library_chain(config, blocks, with_records).value();
    save_chain_state(config, chain.state()).value();
    return made.emplace(std::pair(blocks, with_records), config).first->second;
}

void BM_OpenLibraryGovernanceChain(benchmark::State& state) {
    const Config& config = extensions_chain(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenLibraryGovernanceChain)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same chain with payments in place of the records.
void BM_OpenSameShapeChain(benchmark::State& state) {
    const Config& config = extensions_chain(static_cast<std::uint32_t>(state.range(0)), false);
    for (auto _ : state) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenSameShapeChain)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

using bench::median;
using bench::timed;

// The library and governance chain's open against its twin of the same
// shape (the same bytes, no record) and the plain chain of as many blocks,
// opened alternately: "vs_same_shape" is what the library and governance
// rules add, the target's ratio; "shape_vs_plain" what the extra
// transactions cost by themselves, and "vs_plain" both.
void BM_OpenLibraryGovernanceAgainstPlain(benchmark::State& state) {
    const auto blocks = static_cast<std::uint32_t>(state.range(0));
    const Config& plain = bench_chain(blocks);
    const Config& extended = extensions_chain(blocks);
    const Config& shape = extensions_chain(blocks, false);
    const auto open = [&](const Config& config) {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    };
    std::vector<double> plain_s, extended_s, shape_s;
    for (auto _ : state) {
        // The order turns each round, so no side always follows the same one.
        const std::size_t round = plain_s.size() % 3;
        for (std::size_t k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
            case 0: plain_s.push_back(timed([&] { open(plain); })); break;
            case 1: extended_s.push_back(timed([&] { open(extended); })); break;
            default: shape_s.push_back(timed([&] { open(shape); })); break;
            }
        }
    }
    state.counters["plain_s"] = median(plain_s);
    state.counters["library_governance_s"] = median(extended_s);
    state.counters["same_shape_s"] = median(shape_s);
    state.counters["vs_plain"] = median(extended_s) / median(plain_s);
    state.counters["shape_vs_plain"] = median(shape_s) / median(plain_s);
    state.counters["vs_same_shape"] = median(extended_s) / median(shape_s);
}
BENCHMARK(BM_OpenLibraryGovernanceAgainstPlain)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseRealTime();

// A chain whose fold holds `actions` earlier posts, comments, library votes,
// candidacies and governance votes (trusted, folded without checks: they
// spend nothing), the miner holding YOV, and one signed block on top with a
// comment and a governance vote.
struct ConnectWorld {
    Config config;
    LoadedChain held;
    Block block;
};

ConnectWorld connect_world(std::uint32_t actions) {
    Config config = bench_config(std::filesystem::temp_directory_path());
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = SyntheticChain::start(config).value();
    const std::string me = format_address(chain.miner());
    chain.add_block().value();
    chain.add_block().value();
    chain.add_block({synthetic_yov_purchase(chain, config, outpoint_of(chain.state().blocks[1].transactions[0], 0), 3,
                                            1'000'000'000'000'000'000, 0)
                         .value()})
        .value();
    const auto address = [&](std::uint32_t seed) {
        Hash20 hash{};
        hash[0] = static_cast<std::uint8_t>(seed);
        hash[1] = static_cast<std::uint8_t>(seed >> 8);
        return format_address(Address{config.network.address_prefix, hash});
    };
    std::string first_post, candidate;
    std::uint32_t serial = 0;
    std::vector<Transaction> txs;
    const auto flush = [&] {
        chain.add_block(std::move(txs)).value();
        txs.clear();
    };
    for (std::uint32_t i = 0; i < actions; ++i) {
        const std::uint32_t h = chain.next_height();
        const std::string author = address(i % 50 + 1);
        std::string record;
        switch (i % 5) {
        case 0: record = cat("LIB1|post|v1|", author, "|", record_hex("t"), "|", record_hex("c"), "|0|1|", record_hex(cat("p", i))); break;
        case 1: record = cat("LIB1|comment|v1|", first_post, "|-|", author, "|", record_hex(cat("c", i))); break;
        case 2: record = cat("LIB1|vote|v1|post|", first_post, "|", author, "|up"); break;
        case 3: record = cat("VGOV1|mod_apply|", address(1000 + i), "|", std::string(64, 'a'), "|-|1|", h + 1); break;
        default: record = cat("VGOV1|vote|", author, "|moderator|", candidate, "|yes|1|2|", h + 1); break;
        }
        Transaction tx;
        tx.version = 1;
        tx.locktime = ++serial;
        tx.outputs.push_back(TxOut{1, Bytes(record.begin(), record.end())});
        if (i == 0) first_post = hash_to_hex_string(compute_txid(tx));
        if (i == 3) candidate = address(1000 + i);
        txs.push_back(std::move(tx));
        if (txs.size() == 100 || i == 0 || i == 3) flush();
    }
    if (!txs.empty()) flush();
    chain.add_block().value();  // every history lock has ended

    LoadedChain held = fold_chain(chain.state(), feature_hooks(), config).value();
    OutPoint coin = outpoint_of(chain.state().blocks[2].transactions[0], 0);
    Transaction comment = marker_tx(chain, coin, cat("LIB1|comment|v1|", first_post, "|-|", me, "|", record_hex("hi")), 1000);
    chain.state().utxos.emplace(change_of(comment), CoinRecord{comment.outputs.back(), chain.next_height(), false});
    Transaction vote = marker_tx(chain, change_of(comment),
                                 cat("VGOV1|vote|", me, "|moderator|", candidate, "|yes|50|2|", chain.next_height() + 100),
                                 1000);
    Block block = chain.make_block({comment, vote}).value();
    return ConnectWorld{config, std::move(held), std::move(block)};
}

// Each connect starts with none of the block's signatures or records
// remembered, as a block arriving from a peer meets them.
void BM_ConnectLibraryGovernanceBlock(benchmark::State& state) {
    ConnectWorld w = connect_world(static_cast<std::uint32_t>(state.range(0)));
    {
        LoadedChain trial = w.held;
        if (auto connected = connect_block(trial, w.block, w.config); !connected)
            state.SkipWithError(connected.error().display_chain().c_str());
    }
    for (auto _ : state) {
        state.PauseTiming();
        LoadedChain held = w.held;
        forget_remembered_signatures();
        forget_remembered_records();
        state.ResumeTiming();
        benchmark::DoNotOptimize(connect_block(held, w.block, w.config));
        state.PauseTiming();
        held = LoadedChain{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectLibraryGovernanceBlock)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same block connected on 1,000 and 10,000 earlier actions in turn, each
// onto a fresh copy of its chain: "vs_1000" is the target's ratio. Copying a
// chain leaves as much of it in the core's caches as fits, which favours the
// small one; both sides start instead from caches filled with other data,
// and with none of the block's signatures or records remembered, as a
// node's do when a block arrives.
void BM_ConnectLibraryGovernanceGrowth(benchmark::State& state) {
    const ConnectWorld small = connect_world(1000);
    const ConnectWorld large = connect_world(10000);
    std::vector<std::uint64_t> other(std::size_t{4} << 20);  // 32 MiB, twice the core's caches
    const auto connect = [&](const ConnectWorld& w) {
        LoadedChain held = w.held;
        forget_remembered_signatures();
        forget_remembered_records();
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < other.size(); i += 8) sum += other[i]++;
        benchmark::DoNotOptimize(sum);
        const double seconds = timed([&] {
            auto connected = connect_block(held, w.block, w.config);
            if (!connected) state.SkipWithError(connected.error().display_chain().c_str());
            benchmark::DoNotOptimize(connected);
        });
        return seconds;
    };
    std::vector<double> small_s, large_s;
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i) {
            small_s.push_back(connect(small));
            large_s.push_back(connect(large));
        }
    }
    state.counters["connect_1000_us"] = median(small_s) * 1e6;
    state.counters["connect_10000_us"] = median(large_s) * 1e6;
    state.counters["vs_1000"] = median(large_s) / median(small_s);
}
BENCHMARK(BM_ConnectLibraryGovernanceGrowth)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vove
