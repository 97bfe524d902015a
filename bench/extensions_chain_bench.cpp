// The library and governance through the whole ledger.
// - Opening a 20,000-block chain shaped like replay_bench's (one signed
//   payment a block) where every tenth block holds a post, a comment, a
//   library vote and a governance vote instead: it should open in at most
//   1.15 times the plain chain (BM_OpenChainState/20000).
// - Connecting one block holding a comment and a governance vote on a chain
//   whose fold holds 1,000 or 10,000 earlier library and governance actions:
//   the two should be at most 1.2 times apart.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "bench_chains.h"
#include "ledger/address.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "lib/features.h"
#include "mining/synthetic_yov.h"

namespace vove {
namespace {

std::string hex_of(std::string_view text) {
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A marker transaction of the synthetic miner paid from `coin`, its change last.
Transaction marker_tx(const SyntheticChain& chain, const OutPoint& coin, const std::string& record,
                      std::uint64_t fee) {
    const TxOut marker{1, Bytes(record.begin(), record.end())};
    return chain.pay(coin, chain.miner(), {}, fee, std::span(&marker, 1)).value();
}

OutPoint change_of(const Transaction& tx) {
    return outpoint_of(tx, static_cast<std::uint32_t>(tx.outputs.size() - 1));
}

const Config& extensions_chain(std::uint32_t blocks) {
    static std::map<std::uint32_t, Config> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const auto dir = testing::temp_dir_removed_at_exit("vove-extensions-bench-" + std::to_string(blocks));
    Config config = bench_config(dir);
    SyntheticChain chain = SyntheticChain::start(config).value();
    const std::string me = format_address(chain.miner());
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    const std::uint32_t maturity = config.consensus.coinbase_maturity;
    std::optional<OutPoint> coin;
    std::string last_post;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs;
        if (!coin && h > maturity) coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
        if (h == maturity + 2) {
            // YOV for the governance votes to lock.
            txs.push_back(synthetic_yov_purchase(chain, config, outpoint_of(chain.state().blocks[2].transactions[0], 0),
                                                 3, 1'000'000'000'000'000'000, 0)
                              .value());
        } else if (coin && h % 10 == 0 && h > maturity + 2) {
            std::vector<std::string> records{
                cat("LIB1|post|v1|", me, "|", hex_of("title"), "|", hex_of("news"), "|0|1|", hex_of(cat("post ", h)))};
            if (!last_post.empty()) {
                records.push_back(cat("LIB1|comment|v1|", last_post, "|-|", me, "|", hex_of(cat("comment ", h))));
                records.push_back(cat("LIB1|vote|v1|post|", last_post, "|", me, "|up"));
            }
            records.push_back(cat("VGOV1|vote|", me, "|proposal|p", h, "|yes|1|0|", h + 10));
            for (const std::string& record : records) {
                // One coin feeds the next, within the block too.
                Transaction tx = marker_tx(chain, *coin, record, 20'000);
                coin = change_of(tx);
                chain.state().utxos.emplace(*coin, CoinRecord{tx.outputs.back(), h, false});
                if (record.starts_with("LIB1|post")) last_post = hash_to_hex_string(compute_txid(tx));
                txs.push_back(std::move(tx));
            }
        } else if (coin) {
            Transaction payment = chain.pay(*coin, payee, {1000}, 1000).value();
            coin = outpoint_of(payment, 1);
            txs.push_back(std::move(payment));
        }
        // The change coins made above are put in again by the block itself.
        for (const Transaction& tx : txs) chain.state().utxos.erase(change_of(tx));
        chain.add_block(std::move(txs)).value();
    }
    save_chain_state(config, chain.state()).value();
    return made.emplace(blocks, config).first->second;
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
        case 0: record = cat("LIB1|post|v1|", author, "|", hex_of("t"), "|", hex_of("c"), "|0|1|", hex_of(cat("p", i))); break;
        case 1: record = cat("LIB1|comment|v1|", first_post, "|-|", author, "|", hex_of(cat("c", i))); break;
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
    Transaction comment = marker_tx(chain, coin, cat("LIB1|comment|v1|", first_post, "|-|", me, "|", hex_of("hi")), 1000);
    chain.state().utxos.emplace(change_of(comment), CoinRecord{comment.outputs.back(), chain.next_height(), false});
    Transaction vote = marker_tx(chain, change_of(comment),
                                 cat("VGOV1|vote|", me, "|moderator|", candidate, "|yes|50|2|", chain.next_height() + 100),
                                 1000);
    Block block = chain.make_block({comment, vote}).value();
    return ConnectWorld{config, std::move(held), std::move(block)};
}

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
        state.ResumeTiming();
        benchmark::DoNotOptimize(connect_block(held, w.block, w.config));
        state.PauseTiming();
        held = LoadedChain{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectLibraryGovernanceBlock)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vove
