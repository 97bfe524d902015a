// The mempool at scale: 5,000 signed payments accepted one by one, and
// mining one block on top of them.
//
// Acceptance keeps its index between calls, so the 4,001st to 5,000th
// acceptances should cost at most 1.5 times the first 1,000 (counter
// "late_vs_early"). Mining one block (template, block, connect with its
// readmission, save; the nonce search left out) should cost at most 1.5
// times its floor (counter "vs_floor"): a template over signatures already
// verified, one verification across cores of the signatures of the block's
// payments and of the payments left in the mempool (the readmission after
// the block checks those, and a fresh `mine` process has verified none of
// them: the template looks at no more than its examination budget), and a
// save, each timed in the same run, alternated with the mining; each
// signature is verified once in the process.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "bench_chains.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "mining/block_template.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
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
// Before each mining the stored chain is the chain without the block, as
// `mine` finds it, and the miner holds that file's identity (no reload).
struct MineFixture {
    PaymentsFixture f{kPayments};
    Address miner;
    std::uint32_t height = 0;
    std::uint32_t time = 0;
    std::string miner_text;

    MineFixture() {
        forget_remembered_signatures();
        for (const Transaction& tx : f.payments) accept_to_mempool(f.chain, tx, f.config).value();
        Hash20 miner_hash{};
        miner_hash.fill(0x17);
        miner = Address{f.config.network.address_prefix, miner_hash};
        miner_text = format_address(miner);
        height = static_cast<std::uint32_t>(f.chain.state.blocks.size());
        time = f.chain.state.blocks.back().header.time + 1;
    }

    // The chain without the block, stored, and held as `mine` holds it.
    StoredChain stored_before() const {
        save_chain_state(f.config, f.chain.state).value();
        StoredChain stored{f.chain, platform::file_identity(storage_paths(f.config).chain).value(), true};
        forget_remembered_signatures();
        return stored;
    }
};

struct MineTimes {
    double templated = 0, assembled = 0, connected = 0, saved = 0;
    double total() const { return templated + assembled + connected + saved; }
};

// The mining, the nonce search left out (it is the same on either side;
// regtest's easy target is met by some nonce within a few tries). The
// connect and the save are one step in update_chain: "connected" is the
// change itself, "saved" the rest.
Result<MineTimes> mine_once(const MineFixture& m, StoredChain& stored, Block& block) {
    MineTimes t;
    auto start = std::chrono::steady_clock::now();
    const BlockTemplate tmpl =
        VOVE_TRY(select_block_template_txs(stored.loaded, m.f.config, m.height, m.miner_text));
    t.templated = seconds_since(start);
    start = std::chrono::steady_clock::now();
    block = VOVE_TRY(assemble_block(stored.loaded, m.f.config, m.height, m.miner, 0, tmpl, m.time)).block;
    t.assembled = seconds_since(start);
    while (!VOVE_TRY(check_header_pow(block.header))) ++block.header.nonce;
    start = std::chrono::steady_clock::now();
    VOVE_CHECK(update_chain(m.f.config, stored, [&](LoadedChain& current) -> Status {
        const auto begin = std::chrono::steady_clock::now();
        VOVE_TRY(connect_block(current, block, m.f.config));
        t.connected = seconds_since(begin);
        return {};
    }));
    t.saved = seconds_since(start) - t.connected;
    return t;
}

struct FloorTimes {
    double warm_template = 0, verify = 0, save = 0;
    double total() const { return warm_template + verify + save; }
};

// The floor's parts: a template over signatures already verified, one
// verification across cores of the signatures of the block's payments and
// of the payments the mined state keeps in its mempool, and a save of the
// mined state.
FloorTimes floor_once(const MineFixture& m, const Block& block, const ChainState& mined) {
    FloorTimes t;
    LoadedChain again = m.f.chain;
    forget_remembered_signatures();
    (void)select_block_template_txs(again, m.f.config, m.height, m.miner_text).value();
    t.warm_template =
        bench::timed([&] { (void)select_block_template_txs(again, m.f.config, m.height, m.miner_text).value(); });
    forget_remembered_signatures();
    // One call over both, so the cores are set to work once: the payments
    // left behind ride in a block of their own behind a stand-in coinbase
    // (the verification passes over every block's first transaction).
    std::vector<Block> signed_blocks{block, Block{}};
    signed_blocks[1].transactions.emplace_back();
    signed_blocks[1].transactions.insert(signed_blocks[1].transactions.end(), mined.mempool.begin(),
                                         mined.mempool.end());
    t.verify = bench::timed([&] {
        VerifiedSignatures set;
        preverify_block_signatures(signed_blocks, set);
    });
    t.save = bench::timed([&] { save_chain_state(m.f.config, mined).value(); });
    return t;
}

constexpr const char* kFirstSaveSide = "VOVE_BENCH_FIRST_SAVE_SIDE";
constexpr const char* kFirstSaveOut = "VOVE_BENCH_FIRST_SAVE_OUT";

// The save of one side as the first save of a fresh process: this
// benchmark run again in a process of its own (the environment says which
// side), its seconds read back. Negative when that run failed.
double first_save_in_fresh_process(bool mine_side) {
    const auto out = testing::temp_dir_removed_at_exit("vove-mine-first-save") / "seconds";
    std::filesystem::create_directories(out.parent_path());
    std::filesystem::remove(out);
    const std::string command = std::string(kFirstSaveSide) + "=" + (mine_side ? "mine" : "floor") + " " +
                                kFirstSaveOut + "='" + out.string() + "' '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --benchmark_filter='^BM_MineOneOverMempool/' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    const auto text = testing::read_file(out);
    return text && !text->empty() ? std::stod(*text) : -1;
}

// In the fresh process: mines (or, for the floor, mines without saving and
// saves the mined state) and writes the first save's seconds.
void time_first_save(const char* side) {
    MineFixture m;
    StoredChain stored = m.stored_before();
    double seconds = -1;
    if (std::string(side) == "mine") {
        Block block;
        if (auto t = mine_once(m, stored, block)) seconds = t->saved;
    } else {
        const BlockTemplate tmpl =
            select_block_template_txs(stored.loaded, m.f.config, m.height, m.miner_text).value();
        Block block = assemble_block(stored.loaded, m.f.config, m.height, m.miner, 0, tmpl, m.time).value().block;
        while (!check_header_pow(block.header).value()) ++block.header.nonce;
        LoadedChain mined = m.f.chain;
        if (connect_block(mined, block, m.f.config))
            seconds = bench::timed([&] { save_chain_state(m.f.config, mined.state).value(); });
    }
    std::ofstream(std::getenv(kFirstSaveOut)) << seconds;
}

// Each iteration mines once and times the floor's parts, in an order that
// swaps every iteration, so that neither save always follows the other;
// the counters are medians over the iterations, "vs_floor" the median of
// the iterations' ratios (a pair shares the machine's load). One untimed
// mining and floor first: the process's first save is no iteration's.
void BM_MineOneOverMempool(benchmark::State& state) {
    if (const char* side = std::getenv(kFirstSaveSide)) {
        time_first_save(side);
        state.SkipWithError("timed the first save of a process only");
        return;
    }
    const MineFixture m;
    Block block;
    StoredChain warm = m.stored_before();
    if (auto t = mine_once(m, warm, block); !t) {
        state.SkipWithError(t.error().display_chain().c_str());
        return;
    }
    const ChainState mined = warm.loaded.state;
    (void)floor_once(m, block, mined);

    std::vector<double> mine_s, template_s, assemble_s, connect_s, save_in_mine_s;
    std::vector<double> warm_template_s, verify_s, save_s, floor_s, ratios;
    std::size_t block_txs = 0;
    std::size_t mempool_after = 0;
    bool floor_first = false;
    for (auto _ : state) {
        state.PauseTiming();
        FloorTimes floor;
        if (floor_first) floor = floor_once(m, block, mined);
        StoredChain stored = m.stored_before();
        state.ResumeTiming();
        auto mined_now = mine_once(m, stored, block);
        state.PauseTiming();
        if (!mined_now) {
            state.SkipWithError(mined_now.error().display_chain().c_str());
            return;
        }
        if (!floor_first) floor = floor_once(m, block, mined);
        floor_first = !floor_first;
        mine_s.push_back(mined_now->total());
        template_s.push_back(mined_now->templated);
        assemble_s.push_back(mined_now->assembled);
        connect_s.push_back(mined_now->connected);
        save_in_mine_s.push_back(mined_now->saved);
        warm_template_s.push_back(floor.warm_template);
        verify_s.push_back(floor.verify);
        save_s.push_back(floor.save);
        floor_s.push_back(floor.total());
        ratios.push_back(mined_now->total() / floor.total());
        block_txs = block.transactions.size();
        mempool_after = stored.loaded.state.mempool.size();
        state.ResumeTiming();
    }
    // The first save of a process, each side in a fresh one, alternated.
    std::vector<double> first_mine_s, first_floor_s;
    for (int i = 0; i < 3; ++i) {
        const bool mine_first = i % 2 == 0;
        const double a = first_save_in_fresh_process(mine_first);
        const double b = first_save_in_fresh_process(!mine_first);
        (mine_first ? first_mine_s : first_floor_s).push_back(a);
        (mine_first ? first_floor_s : first_mine_s).push_back(b);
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
    state.counters["vs_floor"] = median(ratios);
    state.counters["first_save_in_mine_s"] = median(first_mine_s);
    state.counters["first_save_s"] = median(first_floor_s);
    state.counters["block_txs"] = static_cast<double>(block_txs);
    state.counters["mempool_after"] = static_cast<double>(mempool_after);
    state.counters["load_1m"] = bench::load_1m();
}
BENCHMARK(BM_MineOneOverMempool)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vove
