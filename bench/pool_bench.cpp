// Pools: opening a 20,000-block chain shaped like the replay benchmark's (one
// signed transaction a block) whose transactions are mostly pool shares and
// pool actions, with a pool block every ten blocks; it should open in at
// most 1.3 times its twin, the same chain with payments in place of the pool
// records. The opens run in one benchmark, alternately, so a busy machine
// weighs on every side alike: "vs_twin" is the pool open's wall time over
// the twin's, "vs_plain" over replay_bench's plain chain (and
// "replay_vs_twin", "replay_vs_plain" the same for the replay alone). And the payout of a pool
// at full capacity (128 miners) over a full window (360 blocks of 128
// shares) from the fold, under 100 us, beside the plain count of the same
// shares over the blocks.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <unistd.h>

#include "config/config.h"
#include "bench_chains.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "lib/features.h"
#include "ledger/block_checks.h"
#include "mining/coinbase.h"
#include "mining/nonce_search.h"
#include "pools/commands/commands.h"
#include "pools/commands/share_commands.h"
#include "pools/fold.h"
#include "pools/payouts.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "timing.h"
#include "pools/records.h"
#include "pools/reports.h"
#include "pools/shares.h"
#include "support/synthetic_pools.h"

namespace vove {
namespace {

SecretKey key_of(std::uint8_t seed) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(seed);
    return *secret_key_from_bytes(bytes);
}

// The pool chain and its twin: the same blocks, transactions and
// signatures, with a payment in place of each pool record. A share becomes
// a one-in-two-out payment (as in replay_bench's chain), a pool action a
// payment with as many outputs and the same fee, and a pool block's
// coinbase an ordinary coinbase paying the same scripts.
struct PoolChains {
    Config pools;
    Config twin;
};

const PoolChains& pool_chains(std::uint32_t blocks) {
    static std::map<std::uint32_t, PoolChains> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const auto dir = testing::temp_dir_removed_at_exit("vove-pool-bench-" + std::to_string(blocks));
    Config config = bench_config(dir / "pools");
    config.pools.base_create_atoms = 10'000;
    config.pools.capacity_step_atoms = 1'000;
    Config twin_config = config;
    twin_config.node.data_dir = (dir / "twin").string();
    SyntheticChain chain = SyntheticChain::start(config).value();
    SyntheticChain twin = SyntheticChain::start(twin_config).value();
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    PoolFold fold;
    std::vector<std::pair<SecretKey, std::string>> miners;
    for (std::uint8_t k = 1; k <= 16; ++k) {
        const SecretKey key = key_of(k);
        miners.emplace_back(key, format_address(Address{config.network.address_prefix,
                                                        hash160(derive_compressed_public_key(key))}));
    }
    const std::string manager = format_address(chain.miner());
    std::optional<OutPoint> coin, twin_coin;
    std::optional<Hash32> pool;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs, twin_txs;
        if (!coin && h > config.consensus.coinbase_maturity) {
            coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
            twin_coin = outpoint_of(twin.state().blocks[1].transactions[0], 0);
        }
        if (coin && (!pool || h % 7 == 0)) {
            const std::string record =
                pool ? pool_rename_record(*pool, manager, "pool " + std::to_string(h))
                     : pool_create_record("bench", manager, 100, 128);
            const std::uint64_t price = pool ? 0 : *pool_create_price(config, 128);
            const std::uint64_t fee = price - price / 2 + 1000;
            Transaction action = synthetic_pool_action(chain, config, *coin, record, price / 2, fee).value();
            coin = outpoint_of(action, static_cast<std::uint32_t>(action.outputs.size() - 1));
            if (!pool) pool = compute_txid(action);
            const std::vector<std::uint64_t> amounts(action.outputs.size() - 1, 1000);
            twin_txs.push_back(twin.pay(*twin_coin, payee, amounts, fee).value());
            txs.push_back(std::move(action));
        } else if (pool) {
            const auto& [key, text] = miners[h % miners.size()];
            txs.push_back(synthetic_pool_share(config, chain.state().blocks, key, text, *pool, h - 1).value());
            twin_txs.push_back(twin.pay(*twin_coin, payee, {1000}, 1000).value());
        }
        if (!twin_txs.empty())  // the change comes last
            twin_coin = outpoint_of(twin_txs.back(), static_cast<std::uint32_t>(twin_txs.back().outputs.size() - 1));
        const bool pool_block = pool && h % 10 == 0 && fold.window.pool_weights(*pool);
        Block block = pool_block ? synthetic_pool_block(chain, config, fold, *pool, std::move(txs)).value()
                                 : chain.make_block(std::move(txs)).value();
        Block twin_block;
        if (pool_block) {
            // The pool coinbase's outputs, its reward shared out anew.
            const std::uint64_t reward = block_subsidy(config, h) + twin.fees_of(twin_txs);
            Transaction coinbase = build_coinbase_tx(h, reward, twin.miner(), 0).value();
            coinbase.outputs = block.transactions.front().outputs;
            const std::uint64_t each = reward / coinbase.outputs.size();
            for (TxOut& out : coinbase.outputs) out.value = each;
            coinbase.outputs.front().value += reward - each * coinbase.outputs.size();
            twin_block = twin.make_block_with_coinbase(std::move(coinbase), std::move(twin_txs)).value();
        } else {
            twin_block = twin.make_block(std::move(twin_txs)).value();
        }
        advance_pool_fold(fold, block, h, config);
        chain.push(std::move(block)).value();
        twin.push(std::move(twin_block)).value();
    }
    save_chain_state(config, chain.state()).value();
    save_chain_state(twin_config, twin.state()).value();
    return made.emplace(blocks, PoolChains{config, twin_config}).first->second;
}

// An open and the release of what it opened, as replay_bench times it.
double timed_open(benchmark::State& state, const Config& config) {
    return bench::timed([&] {
        auto opened = open_chain_state(config, feature_hooks());
        if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
        benchmark::DoNotOptimize(opened);
    });
}

// Seconds of the plain, twin and pool sides, run in that order within each
// iteration; ratios are medians of the iterations' own ratios (the sides of
// one iteration share the machine's load).
struct PairedTimes {
    std::vector<double> plain, twin, pool, vs_twin, vs_plain;
    void add(double plain_s, double twin_s, double pool_s) {
        plain.push_back(plain_s);
        twin.push_back(twin_s);
        pool.push_back(pool_s);
        vs_twin.push_back(pool_s / twin_s);
        vs_plain.push_back(pool_s / plain_s);
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters["twin_ms"] = bench::median(twin) * 1e3;
        state.counters["plain_ms"] = bench::median(plain) * 1e3;
        state.counters[prefix + "vs_twin"] = bench::median(vs_twin);
        state.counters[prefix + "vs_plain"] = bench::median(vs_plain);
    }
};

// The pool chain's open timed beside its twin's ("vs_twin", the figure
// that counts) and beside replay_bench's plain chain of as many blocks
// ("vs_plain"), alternately, after one untimed open of each.
void BM_OpenPoolChain(benchmark::State& state) {
    const auto blocks = static_cast<std::uint32_t>(state.range(0));
    const PoolChains& chains = pool_chains(blocks);
    const Config& plain = bench_chain(blocks);
    for (const Config* config : {&plain, &chains.twin, &chains.pools}) timed_open(state, *config);
    PairedTimes times;
    for (auto _ : state) {
        const double plain_s = timed_open(state, plain);
        const double twin_s = timed_open(state, chains.twin);
        times.add(plain_s, twin_s, timed_open(state, chains.pools));
        state.SetIterationTime(times.pool.back());
    }
    times.report(state, "");
}
BENCHMARK(BM_OpenPoolChain)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The replay alone (no file read), beside the twin's and the plain chain's
// in the same way.
void BM_PoolReplayOnly(benchmark::State& state) {
    const auto blocks = static_cast<std::uint32_t>(state.range(0));
    const PoolChains& chains = pool_chains(blocks);
    const Config& plain_config = bench_chain(blocks);
    const ChainState pools = load_chain_state_fast(chains.pools).value();
    const ChainState twin = load_chain_state_fast(chains.twin).value();
    const ChainState plain = load_chain_state_fast(plain_config).value();
    const auto replay = [&](const ChainState& chain, const Config& config) {
        return bench::timed([&] {
            const Status replayed = replay_and_verify_chain(chain, config, feature_hooks());
            if (!replayed) state.SkipWithError(replayed.error().display_chain().c_str());
        });
    };
    replay(plain, plain_config);
    replay(twin, chains.twin);
    replay(pools, chains.pools);
    PairedTimes times;
    for (auto _ : state) {
        const double plain_s = replay(plain, plain_config);
        const double twin_s = replay(twin, chains.twin);
        times.add(plain_s, twin_s, replay(pools, chains.pools));
        state.SetIterationTime(times.pool.back());
    }
    times.report(state, "replay_");
}
BENCHMARK(BM_PoolReplayOnly)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// A full window of shares (records only: counting never checks signatures).
struct FullWindow {
    Config config;
    PoolRegistry registry;
    Hash32 pool{};
    std::vector<Block> blocks;
    ShareWindow window;
};

const FullWindow& full_window() {
    static const FullWindow made = [] {
        FullWindow w;
        w.config = bench_config(std::filesystem::temp_directory_path());
        w.pool.fill(0x5a);
        const auto address = [&](std::uint8_t fill) {
            Hash20 hash;
            hash.fill(fill);
            return format_address(Address{w.config.network.address_prefix, hash});
        };
        w.registry.pools[w.pool] = PoolRecord{"full", address(0xff), w.pool, w.pool, 1, 128, 1, 250};
        const std::uint32_t length = w.config.pools.share_window_blocks;
        w.blocks.resize(length + 1);
        for (std::uint32_t h = 1; h <= length; ++h) {
            std::vector<std::pair<Hash32, std::string>> shares;
            std::vector<Hash32> keys;
            w.blocks[h].transactions.emplace_back();
            for (std::uint32_t m = 0; m < 128; ++m) {
                const std::string miner = address(static_cast<std::uint8_t>(m));
                const std::string record = cat("POOLSHARE1|", hash_to_hex(w.pool), "|", miner, "|", h - 1, "|",
                                               std::string(64, '0'), "|", m, "|02|30");
                Transaction tx;
                tx.version = kPoolShareTxVersion;
                tx.inputs.push_back(TxIn{OutPoint::null(), Bytes(record.begin(), record.end()), 0});
                w.blocks[h].transactions.push_back(std::move(tx));
                shares.emplace_back(w.pool, miner);
                keys.push_back(sha256({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}));
            }
            w.window.advance(length, h + 1, std::move(shares), keys);
        }
        return w;
    }();
    return made;
}

void BM_PayoutFromFold(benchmark::State& state) {
    const FullWindow& w = full_window();
    for (auto _ : state) {
        auto outputs = pool_coinbase_outputs(w.registry, w.window, w.pool, 5'000'000'000, w.config);
        if (!outputs || outputs->size() != 129) state.SkipWithError("unexpected payout");
        benchmark::DoNotOptimize(outputs);
    }
}
BENCHMARK(BM_PayoutFromFold)->Unit(benchmark::kMicrosecond);

// The same weights counted over the blocks, as a rebuild without the fold must.
void BM_PlainShareCount(benchmark::State& state) {
    const FullWindow& w = full_window();
    for (auto _ : state) {
        std::map<std::string, std::uint64_t> weights;
        for (std::size_t h = 1; h < w.blocks.size(); ++h)
            for (std::size_t i = 1; i < w.blocks[h].transactions.size(); ++i)
                if (const auto share = parse_pool_share(w.blocks[h].transactions[i]); share && share->pool_id == w.pool)
                    ++weights[share->miner_address];
        benchmark::DoNotOptimize(weights);
    }
}
BENCHMARK(BM_PlainShareCount)->Unit(benchmark::kMicrosecond);

// One candidate of the share nonce search (work hash, target test, next
// nonce) on a mainnet-length miner text: compare with BM_HeaderHashMidstate
// of hash_bench; it should reach at least 80% of that rate.
void BM_ShareNonceCandidate(benchmark::State& state) {
    Hash32 pool, parent;
    pool.fill(0x5a);
    parent.fill(0xc3);
    Hash20 miner_hash;
    miner_hash.fill(0x11);
    const std::string miner = format_address(Address{"zav", miner_hash});
    ShareWorkHasher hasher(pool, miner, 123'456, parent, 1'000'000);
    PowTarget target;  // the zero target: every candidate misses, as nearly all do
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash_meets_target(hasher.hash(), target));
        hasher.advance();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShareNonceCandidate);

// 1,024 pools (one created a block once coins mature) and a full window of
// shares (16 miners a block over the last share_window_blocks blocks).
const Config& listed_pools_chain() {
    static const Config made = [] {
        const auto dir = testing::temp_dir_removed_at_exit("vove-pool-list-bench");
        Config config = bench_config(dir);
        config.pools.base_create_atoms = 10'000;
        config.pools.capacity_step_atoms = 1'000;
        SyntheticChain chain = SyntheticChain::start(config).value();
        const std::uint32_t maturity = config.consensus.coinbase_maturity;
        const std::uint32_t pools = 1024;
        const std::uint32_t blocks = maturity + pools + 1;
        const std::uint32_t window = config.pools.share_window_blocks;
        const std::string manager = format_address(chain.miner());
        const std::uint64_t price = *pool_create_price(config, 8);
        std::vector<std::pair<SecretKey, std::string>> miners;
        for (std::uint8_t k = 1; k <= 16; ++k) {
            const SecretKey key = key_of(k);
            miners.emplace_back(key, format_address(Address{config.network.address_prefix,
                                                            hash160(derive_compressed_public_key(key))}));
        }
        std::vector<Hash32> ids;
        std::optional<OutPoint> coin;
        for (std::uint32_t h = 1; h <= blocks; ++h) {
            std::vector<Transaction> txs;
            if (!coin && h > maturity) coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
            if (coin && ids.size() < pools) {
                Transaction create = synthetic_pool_action(
                    chain, config, *coin, pool_create_record("p" + std::to_string(h), manager, 100, 8),
                    price / 2, price - price / 2 + 1000).value();
                coin = outpoint_of(create, static_cast<std::uint32_t>(create.outputs.size() - 1));
                ids.push_back(compute_txid(create));
                txs.push_back(std::move(create));
            }
            if (h + window > blocks && ids.size() >= miners.size()) {
                for (std::size_t m = 0; m < miners.size(); ++m)
                    txs.push_back(synthetic_pool_share(config, chain.state().blocks, miners[m].first,
                                                       miners[m].second, ids[m], h - 1).value());
            }
            chain.add_block(std::move(txs)).value();
        }
        save_chain_state(config, chain.state()).value();
        return config;
    }();
    return made;
}

// The open pool-list starts with: open_chain_state of that chain.
void open_listed_pools(benchmark::State& state, const Config& config) {
    auto opened = open_chain_state(config, feature_hooks());
    if (!opened) state.SkipWithError(opened.error().display_chain().c_str());
    benchmark::DoNotOptimize(opened);
}

// The command itself, cmd_pool_list, its report written to /dev/null.
void run_pool_list(benchmark::State& state, const Config& config) {
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
    const Status listed = cmd_pool_list(config);
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    if (!listed) state.SkipWithError(listed.error().display_chain().c_str());
}

// The bare open, after one untimed open: the process's first open (its
// threads and heap) is no iteration's, as BM_PoolListReport's is no side's.
void BM_OpenListedPoolsChain(benchmark::State& state) {
    const Config& config = listed_pools_chain();
    forget_remembered_signatures();
    open_listed_pools(state, config);
    for (auto _ : state) {
        state.PauseTiming();
        forget_remembered_signatures();
        state.ResumeTiming();
        open_listed_pools(state, config);
    }
}
BENCHMARK(BM_OpenListedPoolsChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `pool-list` as the command runs it (cmd_pool_list, its report written to
// /dev/null) against the bare open above ("vs_open", within 1.1): one
// untimed run of each first, then the two alternately, each with nothing
// remembered from the run before, the pair's order swapped every iteration
// so that neither side always follows the other. The ratio is the median of
// the pairs' ratios (a pair shares the machine's load); the time is the
// report's.
void BM_PoolListReport(benchmark::State& state) {
    const Config& config = listed_pools_chain();
    const auto run = [&](bool report) {
        forget_remembered_signatures();
        return bench::timed([&] {
            if (report) run_pool_list(state, config);
            else open_listed_pools(state, config);
        });
    };
    run(false);
    run(true);
    std::vector<double> open_s, report_s, ratios;
    bool report_first = false;
    for (auto _ : state) {
        if (report_first) report_s.push_back(run(true));
        open_s.push_back(run(false));
        if (!report_first) report_s.push_back(run(true));
        report_first = !report_first;
        ratios.push_back(report_s.back() / open_s.back());
        state.SetIterationTime(report_s.back());
    }
    state.counters["open_ms"] = bench::median(open_s) * 1e3;
    state.counters["vs_open"] = bench::median(ratios);
}
BENCHMARK(BM_PoolListReport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace vove
