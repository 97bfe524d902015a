// The mempool at scale: 5,000 signed payments accepted one by one, and
// mining one block on top of them.
//
// Acceptance keeps its index between calls, so the 4,001st to 5,000th
// acceptances should cost at most 1.5 times the first 1,000 (counter
// "late_vs_early"). Mining one block (template, block, connect with its
// readmission, save; the nonce search left out) should cost at most 1.5
// times its floor (counter "vs_floor"): a template over signatures already
// verified, one verification of the block's signatures across cores and a
// save, each timed in the same run, alternated with the mining; each
// signature is verified once in the process.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "bench_chains.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "mining/block_template.h"
#include "support/synthetic_chain.h"
#include "timing.h"

namespace vove {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A short chain whose block 2 splits a coinbase into one coin per payment,
// and the signed payments spending them (not yet in any mempool).
struct PaymentsFixture {
    Config config;
    LoadedChain chain;
    std::vector<Transaction> payments;

    explicit PaymentsFixture(std::size_t count) {
        const auto dir = testing::temp_dir_removed_at_exit("vove-mempool-bench");
        config = bench_config(dir);
        config.consensus.coinbase_maturity = 1;
        config.mempool.max_transactions = 20000;
        SyntheticChain synthetic = SyntheticChain::start(config).value();
        synthetic.add_block().value();
        synthetic.add_block().value();
        const Block& first = synthetic.state().blocks[1];
        const std::uint64_t each = first.transactions[0].outputs[0].value / (count + 1);
        const auto split = synthetic
                               .pay(outpoint_of(first.transactions[0], 0), synthetic.miner(),
                                    std::vector<std::uint64_t>(count, each), 10'000)
                               .value();
        synthetic.add_block({split}).value();
        synthetic.add_block().value();
        Hash20 someone{};
        someone.fill(0x42);
        const Address payee{config.network.address_prefix, someone};
        const Hash32 split_txid = compute_txid(split);
        for (std::uint32_t i = 0; i < count; ++i)
            payments.push_back(synthetic.pay(OutPoint{split_txid, i}, payee, {each / 2}, 2'000).value());
        chain = fold_chain(synthetic.state(), feature_hooks(), config).value();
    }
    ~PaymentsFixture() { std::filesystem::remove_all(config.node.data_dir); }
};

constexpr std::size_t kPayments = 5000;

void BM_AcceptOneByOne(benchmark::State& state) {
    const PaymentsFixture f(kPayments);
    for (auto _ : state) {
        state.PauseTiming();
        LoadedChain chain = f.chain;
        forget_remembered_signatures();
        state.ResumeTiming();
        double early = 0;
        double late = 0;
        for (std::size_t i = 0; i < f.payments.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (auto accepted = accept_to_mempool(chain, f.payments[i], f.config); !accepted) {
                state.SkipWithError(accepted.error().display_chain().c_str());
                return;
            }
            const double took = seconds_since(start);
            if (i < 1000) early += took;
            if (i >= 4000) late += took;
        }
        state.counters["early_us_per_tx"] = early / 1000 * 1e6;
        state.counters["late_us_per_tx"] = late / 1000 * 1e6;
        state.counters["late_vs_early"] = late / early;
    }
}
BENCHMARK(BM_AcceptOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);

// A block of the 2,048 best payments over a mempool of 5,000, as `mine`
// finds it in chain.json: no signature of it verified yet in the process.
// Each iteration mines once and then times the floor's parts, so subject
// and floor alternate; the counters are medians over the iterations (one
// save is at the mercy of the disk of that moment).
void BM_MineOneOverMempool(benchmark::State& state) {
    PaymentsFixture f(kPayments);
    forget_remembered_signatures();
    for (const Transaction& tx : f.payments) accept_to_mempool(f.chain, tx, f.config).value();
    Hash20 miner_hash{};
    miner_hash.fill(0x17);
    const Address miner{f.config.network.address_prefix, miner_hash};
    const std::uint32_t height = static_cast<std::uint32_t>(f.chain.state.blocks.size());
    const std::uint32_t time = f.chain.state.blocks.back().header.time + 1;
    std::vector<double> mine_s, template_s, assemble_s, connect_s, save_in_mine_s;
    std::vector<double> warm_template_s, verify_s, save_s, floor_s;
    std::size_t block_txs = 0;
    std::size_t mempool_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoadedChain chain = f.chain;
        forget_remembered_signatures();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const BlockTemplate tmpl = select_block_template_txs(chain, f.config, height, format_address(miner)).value();
        const double templated = seconds_since(start);
        Block block = assemble_block(chain, f.config, height, miner, 0, tmpl, time).value().block;
        const double assembled = seconds_since(start);
        // The nonce search is left out (it is the same on either side);
        // regtest's easy target is met by some nonce within a few tries.
        while (!check_header_pow(block.header).value()) ++block.header.nonce;
        const double searched = seconds_since(start);
        if (auto connected = connect_block(chain, block, f.config); !connected) {
            state.SkipWithError(connected.error().display_chain().c_str());
            return;
        }
        const double connected = seconds_since(start);
        save_chain_state(f.config, chain.state).value();
        const double mined = seconds_since(start) - (searched - assembled);

        state.PauseTiming();
        // The floor's parts, timed on their own: a template over signatures
        // already verified, one verification of the block's signatures
        // across cores, and a save of the same state.
        LoadedChain again = f.chain;
        forget_remembered_signatures();
        (void)select_block_template_txs(again, f.config, height, format_address(miner)).value();
        const double warm_template = bench::timed(
            [&] { (void)select_block_template_txs(again, f.config, height, format_address(miner)).value(); });
        forget_remembered_signatures();
        const double verify = bench::timed([&] {
            VerifiedSignatures set;
            preverify_block_signatures(std::span<const Block>(&block, 1), set);
        });
        const double save = bench::timed([&] { save_chain_state(f.config, chain.state).value(); });
        mine_s.push_back(mined);
        template_s.push_back(templated);
        assemble_s.push_back(assembled - templated);
        connect_s.push_back(connected - searched);
        save_in_mine_s.push_back(mined + (searched - assembled) - connected);
        warm_template_s.push_back(warm_template);
        verify_s.push_back(verify);
        save_s.push_back(save);
        floor_s.push_back(warm_template + verify + save);
        block_txs = block.transactions.size();
        mempool_after = chain.state.mempool.size();
        state.ResumeTiming();
    }
    using bench::median;
    state.counters["mine_s"] = median(mine_s);
    state.counters["template_s"] = median(template_s);
    state.counters["assemble_s"] = median(assemble_s);
    state.counters["connect_s"] = median(connect_s);
    state.counters["save_in_mine_s"] = median(save_in_mine_s);
    state.counters["warm_template_s"] = median(warm_template_s);
    state.counters["verify_s"] = median(verify_s);
    state.counters["save_s"] = median(save_s);
    state.counters["floor_s"] = median(floor_s);
    state.counters["vs_floor"] = median(mine_s) / median(floor_s);
    state.counters["block_txs"] = static_cast<double>(block_txs);
    state.counters["mempool_after"] = static_cast<double>(mempool_after);
}
BENCHMARK(BM_MineOneOverMempool)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vove
