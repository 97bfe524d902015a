#pragma once
// Chains for the benchmarks: N blocks, each with a coinbase and, from the
// block after coinbase maturity on, one signed one-in-two-out payment, saved
// as chain.json in a temporary data directory once per process and length.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "paths.h"
#include "config/config.h"
#include "ledger/storage.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "support/temp_dirs.h"

namespace vove {

inline std::filesystem::path bench_source_dir() {
    return bench::source_dir();
}

inline Config bench_config(const std::filesystem::path& data_dir) {
    Config config =
        parse_config_text(testing::read_file(bench_source_dir() / "config" / "regtest.toml").value()).value();
    config.node.data_dir = data_dir.string();
    config.p2p.enabled = false;
    return config;
}

// The configuration whose data directory holds the chain of `blocks` blocks.
inline const Config& bench_chain(std::uint32_t blocks) {
    static std::map<std::uint32_t, Config> made;
    if (auto it = made.find(blocks); it != made.end()) return it->second;
    const auto dir = testing::temp_dir_removed_at_exit("vove-replay-bench-" + std::to_string(blocks));
    Config config = bench_config(dir);
    SyntheticChain chain = SyntheticChain::start(config).value();
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    std::optional<OutPoint> coin;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<Transaction> txs;
        if (!coin && h > config.consensus.coinbase_maturity)
            coin = outpoint_of(chain.state().blocks[1].transactions[0], 0);
        if (coin) {
            Transaction payment = chain.pay(*coin, payee, {1000}, 1000).value();
            coin = outpoint_of(payment, 1);
            txs.push_back(std::move(payment));
        }
        chain.add_block(std::move(txs)).value();
    }
    save_chain_state(config, chain.state()).value();
    return made.emplace(blocks, config).first->second;
}

}  // namespace vove
