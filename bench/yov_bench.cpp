// Readmitting pending YOV transfers after a block: the pending ledger is
// built once and advanced by each admission, so twice the transfers should
// cost about twice the time (not four times).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

#include "paths.h"
#include "assets/yov_units.h"
#include "config/config.h"
#include "ledger/address.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/signature_cache.h"
#include "lib/features.h"
#include "support/files.h"
#include "support/process_memory.h"
#include "support/synthetic_chain.h"

namespace {

std::filesystem::path source_dir() { return vove::bench::source_dir(); }

struct PendingTransfers {
    vove::Config config;
    vove::LoadedChain chain;
    std::vector<vove::Transaction> transfers;

    explicit PendingTransfers(std::size_t count) {
        config = vove::parse_config_text(
                     vove::testing::read_file(source_dir() / "config" / "regtest.toml").value())
                     .value();
        config.p2p.enabled = false;
        config.consensus.coinbase_maturity = 1;
        config.mempool.max_transactions = 20000;
        vove::SyntheticChain synthetic = vove::SyntheticChain::start(config).value();
        synthetic.add_block().value();
        synthetic.add_block().value();
        // Block 3 splits block 1's coinbase into one coin per transfer;
        // block 4 buys 1 YOV with block 2's coinbase.
        const vove::Block& first = synthetic.state().blocks[1];
        const std::uint64_t each = first.transactions[0].outputs[0].value / (count + 2);
        const auto split = synthetic
                               .pay(vove::outpoint_of(first.transactions[0], 0), synthetic.miner(),
                                    std::vector<std::uint64_t>(count, each), 10'000)
                               .value();
        synthetic.add_block({split}).value();
        const std::string me = vove::format_address(synthetic.miner());
        const vove::Address protocol = vove::parse_address(config.yov.protocol_address).value();
        auto marker = [](const std::string& text) {
            return vove::TxOut{1, vove::Bytes(text.begin(), text.end())};
        };
        const vove::TxOut buy = marker(vove::cat("YOVSWAP1|sale-buy|v1|", me, "|0|", vove::kYovUnitsPerYov,
                                                 "|1000000|500"));
        synthetic.add_block({synthetic.pay(vove::outpoint_of(synthetic.state().blocks[2].transactions[0], 0),
                                           protocol, {1'000'500}, 500, std::span(&buy, 1))
                                 .value()})
            .value();
        vove::Hash20 someone{};
        someone.fill(0x42);
        const std::string to = vove::format_address(vove::Address{config.network.address_prefix, someone});
        for (std::uint32_t i = 0; i < count; ++i) {
            const vove::TxOut record = marker(vove::cat("YOV1|transfer|", me, "|", to, "|1|0|ZAV"));
            transfers.push_back(synthetic
                                    .pay(vove::outpoint_of(split, i), synthetic.miner(), {}, 2'000,
                                         std::span(&record, 1))
                                    .value());
        }
        chain = vove::fold_chain(synthetic.state(), vove::feature_hooks(), config).value();
    }
};

// Each readmission starts from the chain with an empty mempool and none of
// the transfers' signatures remembered, as after a block that a peer sent;
// the time is the wall clock's, as the signatures are verified on every core.
void BM_YovReadmitTransfers(benchmark::State& state) {
    const PendingTransfers f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        vove::LoadedChain chain = f.chain;
        std::vector<vove::Transaction> candidates = f.transfers;
        vove::forget_remembered_signatures();
        state.ResumeTiming();
        vove::readmit_transactions(chain, std::move(candidates), f.config);
        if (chain.state.mempool.size() != f.transfers.size()) state.SkipWithError("not all readmitted");
        state.PauseTiming();
        chain = vove::LoadedChain{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_YovReadmitTransfers)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
