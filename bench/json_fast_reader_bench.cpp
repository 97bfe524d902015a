// The fast reader of chain.json's pieces (read_json_file_text) against the
// strict reader it stands in for (read_json), on the pieces the open hands
// it: mempools of 10, 40, 80, 100, 500, 1,000, 2,500 and 5,000 payments and
// blocks of 1, 10, 50, 100 and 1,000 payments, each text cut from a
// chain.json as the save writes it (payments of one input and two outputs,
// signed). The fast reader hands every piece over 256 KiB to the strict
// reader: the mempools of up to 80 payments and the blocks of up to 50 are
// under that hand-over, the others over it. "fast_share" says which reader
// read the piece: 1 when the fast reader takes it, 0 when it is handed
// over (the same text tried once, outside the timing).
//
// Floor: the strict reader's read of the same text on the same thread.
// Target: under the hand-over the fast reader is never slower, "vs_strict"
// at most 1.0; over it both sides run the strict reader and the ratio is
// 1 by construction (its spread is the noise alone). Each iteration reads
// the text once with either reader, the pair's order swapped every
// iteration (so each runs first equally often); the ratio is the median
// of the pairs' own ratios, and "vs_strict_lo" and "vs_strict_hi" bound it
// (the pair ratios at the innermost ranks whose binomial odds of holding
// the median are at least 95 %, "vs_strict_cover"; bench/timing.h): the
// noise margin. Each side's thread CPU seconds stand
// beside its wall seconds, and "cpu_vs_strict" is the median of the pairs'
// CPU ratios, which other work on the machine changes far less. A record
// read is freed after its clock stops. With "new_thread" 1, every read runs
// on a thread of its own, new, after the heap's free memory is handed back
// to the system (malloc_trim): the buffers either reader keeps per thread
// are new, so that case weighs what growing them costs. Its pages are not
// new: the thread takes over the arena a thread before it left, whose top
// malloc_trim does not give back, so its reads land on memory the reads
// before touched; a process's first read, which takes fresh pages too,
// costs more than this case shows. With 0 the reads run on the benchmark's thread and find
// those buffers grown.
//
// BM_OpenWithLargeMempool opens a 20,000-block chain whose mempool holds
// 5,000 payments (some 15 MB of its text, read on one thread once the
// blocks and coins are in) against its floor: the open of the same chain
// without a mempool, plus the strict reader's read of that mempool's text.
// Target: at most 1.0 ("vs_open_and_strict", wall; "cpu_vs_open_and_strict"
// from the process's CPU seconds), alternated the same way. A mempool that
// large is over the fast reader's hand-over: "mempool_fast_share" says
// which reader the open's read of it ran (as "fast_share" above). Every
// figure taken at a load above about 2 is as much a figure of the load.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_chains.h"
#include "ledger/chain_file.h"
#include "ledger/chain_open.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"
#include "timing.h"
#include "util/json_fast_reader.h"

namespace vove {
namespace {

constexpr std::uint32_t kChainBlocks = 20000;
constexpr std::size_t kMostPayments = 5000;

// Payments of one input (a coinbase of the 20,000-block bench chain, of
// blocks 2 on, which that chain leaves unspent) and two outputs, valid
// against that chain, and the chain they spend from.
struct Payments {
    ChainState chain;
    std::vector<Transaction> txs;
    std::vector<Block> blocks;  // of 1, 10, 50, 100 and 1,000 of the payments
};

const Payments& payments() {
    static const Payments made = [] {
        const Config& config = bench_chain(kChainBlocks);
        Payments out;
        SyntheticChain maker = SyntheticChain::start(config).value();
        maker.state() = load_chain_state_fast(config).value();
        Hash20 payee_hash{};
        payee_hash.fill(0x24);
        const Address payee{config.network.address_prefix, payee_hash};
        for (std::size_t i = 0; i < kMostPayments; ++i) {
            const OutPoint coin = outpoint_of(maker.state().blocks[2 + i].transactions[0], 0);
            out.txs.push_back(maker.pay(coin, payee, {1000}, 1000).value());
        }
        for (const std::size_t n : {1, 10, 50, 100, 1000})
            out.blocks.push_back(
                maker.make_block(std::vector<Transaction>(out.txs.begin(), out.txs.begin() + n)).value());
        out.chain = std::move(maker.state());
        return out;
    }();
    return made;
}

// The text of a mempool of the first `n` payments, as the open cuts it from
// chain.json: from after its key to before the closing brace.
std::string mempool_piece(std::size_t n) {
    ChainState state;
    state.network = "regtest";
    state.blocks = {payments().chain.blocks.front()};
    state.mempool.assign(payments().txs.begin(), payments().txs.begin() + n);
    const std::string text = chain_json_text(state);
    const std::string_view key = ",\n  \"mempool\": ";
    const std::size_t from = text.rfind(key) + key.size();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(from, last - from);
}

// The text of the block of `n` payments, cut as the open cuts it.
std::string block_piece(std::size_t n) {
    ChainState state;
    state.network = "regtest";
    for (const Block& b : payments().blocks)
        if (b.transactions.size() == n + 1) state.blocks = {b};
    const std::string text = chain_json_text(state);
    ChainTextWindows windows(text);
    (void)windows.network();
    const auto pieces = windows.next_block_texts(text.size()).value();
    return std::string(pieces.front());
}

struct Side {
    double wall = -1;  // negative when the read failed
    double cpu = 0;
};

// Runs `first` and `second` in turn, the order swapped every iteration, and
// reports their medians and the median of the pairs' ratios (first over
// second) under `ratio`.
template <class First, class Second>
void alternate(benchmark::State& state, const std::string& ratio, const std::string& first_name, First first,
               const std::string& second_name, Second second) {
    std::vector<double> first_s, second_s, first_cpu, second_cpu, ratios, cpu_ratios, loads;
    bool first_first = true;
    for (auto _ : state) {
        loads.push_back(bench::load_1m());
        Side a, b;
        if (first_first) a = first();
        b = second();
        if (!first_first) a = first();
        first_first = !first_first;
        if (a.wall < 0 || b.wall < 0) {
            state.SkipWithError("a read failed");
            return;
        }
        state.SetIterationTime(a.wall);
        first_s.push_back(a.wall);
        second_s.push_back(b.wall);
        first_cpu.push_back(a.cpu);
        second_cpu.push_back(b.cpu);
        ratios.push_back(a.wall / b.wall);
        cpu_ratios.push_back(b.cpu > 0 ? a.cpu / b.cpu : 1.0);
    }
    loads.push_back(bench::load_1m());
    state.counters[first_name + "_s"] = bench::median(first_s);
    state.counters[second_name + "_s"] = bench::median(second_s);
    state.counters[first_name + "_cpu_s"] = bench::median(first_cpu);
    state.counters[second_name + "_cpu_s"] = bench::median(second_cpu);
    bench::report_ratio_band(state, ratio, ratios);
    state.counters["cpu_" + ratio] = bench::median(cpu_ratios);
    state.counters["load_1m_min"] = *std::ranges::min_element(loads);
    state.counters["load_1m_max"] = *std::ranges::max_element(loads);
}

// One read of `text`, timed; the record is freed after. On this thread, or
// with `new_thread` on a new one, started before the clock and joined
// after it, so that neither reader finds the buffers it keeps per thread
// (the parser, the padded copy, the scratch of the strict reader) grown by
// a read before; the heap's free memory goes back to the system first (the
// pages the reads land on are still mostly ones touched before).
template <class Read>
Side read_once(Read read, bool new_thread) {
    const auto timed_read = [&read] {
        const double cpu = bench::thread_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto record = read();
        Side side;
        side.wall = bench::seconds_since(start);
        side.cpu = bench::thread_cpu_seconds() - cpu;
        if (!record) side.wall = -1;
        return side;
    };
    if (!new_thread) return timed_read();
    ::malloc_trim(0);
    Side side;
    std::thread([&] { side = timed_read(); }).join();
    return side;
}

// 1 when the fast reader reads `text` itself, 0 when it leaves it to the
// strict reader.
template <class T>
double fast_share(const std::string& text) {
    return read_json_fast<T>(text) ? 1.0 : 0.0;
}

template <class T>
void fast_against_strict(benchmark::State& state, const std::string& text) {
    const bool new_thread = state.range(1) != 0;
    state.counters["text_mib"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["fast_share"] = fast_share<T>(text);
    // Once each before the pairs, so neither pays for its first use alone.
    if (!read_json_file_text<T>(text) || !read_json<T>(text)) {
        state.SkipWithError("the piece does not read");
        return;
    }
    alternate(
        state, "vs_strict", "fast", [&] { return read_once([&] { return read_json_file_text<T>(text); }, new_thread); },
        "strict", [&] { return read_once([&] { return read_json<T>(text); }, new_thread); });
}

void BM_FastReaderMempool(benchmark::State& state) {
    const std::string text = mempool_piece(static_cast<std::size_t>(state.range(0)));
    fast_against_strict<std::vector<Transaction>>(state, text);
}
BENCHMARK(BM_FastReaderMempool)
    ->ArgsProduct({{10, 40, 80, 100, 500, 1000, 2500, 5000}, {0, 1}})
    ->ArgNames({"payments", "new_thread"})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FastReaderBlock(benchmark::State& state) {
    const std::string text = block_piece(static_cast<std::size_t>(state.range(0)));
    fast_against_strict<Block>(state, text);
}
BENCHMARK(BM_FastReaderBlock)
    ->ArgsProduct({{1, 10, 50, 100, 1000}, {0, 1}})
    ->ArgNames({"payments", "new_thread"})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_OpenWithLargeMempool(benchmark::State& state) {
    const Config& plain = bench_chain(kChainBlocks);
    Config with_mempool = bench_config(testing::temp_dir_removed_at_exit("vove-fast-reader-bench"));
    ChainState chain = load_chain_state_fast(plain).value();
    chain.mempool = payments().txs;
    if (!save_chain_state(with_mempool, chain)) {
        state.SkipWithError("the chain with a mempool was not saved");
        return;
    }
    const std::string mempool = mempool_piece(kMostPayments);
    state.counters["mempool_mib"] = static_cast<double>(mempool.size()) / (1 << 20);
    state.counters["mempool_fast_share"] = fast_share<std::vector<Transaction>>(mempool);
    const auto open = [&](const Config& config, bool read_mempool) {
        std::optional<Result<std::vector<Transaction>>> read;
        const double cpu = bench::process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto opened = open_chain_state(config, feature_hooks());
        if (read_mempool) read = read_json<std::vector<Transaction>>(mempool);
        Side side;
        side.wall = bench::seconds_since(start);
        side.cpu = bench::process_cpu_seconds() - cpu;
        const std::size_t held = opened ? opened->state.mempool.size() : 0;
        if (!opened || held != (read_mempool ? 0 : kMostPayments) || (read && !*read)) side.wall = -1;
        return side;
    };
    alternate(
        state, "vs_open_and_strict", "open", [&] { return open(with_mempool, false); }, "open_and_strict",
        [&] { return open(plain, true); });
}
BENCHMARK(BM_OpenWithLargeMempool)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
