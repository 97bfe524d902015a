#pragma once
// Official chains for the tests of the official sources: a "testnet" (or
// "mainnet") configuration on regtest bits, the official chain built with
// SyntheticChain, local chains on it or forked off it, and the tip and tail
// files the operator would publish for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/network_params.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "support/regtest.h"
#include "support/run_vove.h"
#include "support/synthetic_chain.h"
#include "sync/official_files.h"

namespace vove::testing {

inline Config official_config(const std::string& tag, const std::string& network = "testnet") {
    Config config = regtest_config(fresh_dir(tag));
    config.network.name = network;
    config.consensus.coinbase_maturity = 1;
    return config;
}

inline std::string official_url(const Config& config, std::string_view path) {
    return "https://" + std::string(kOfficialDownloadHost) + "/" + config.network.name + std::string(path);
}

// The official chain: `height` coinbase-only blocks on the genesis block.
inline SyntheticChain official_chain(const Config& config, std::uint32_t height) {
    auto chain = SyntheticChain::start(config);
    EXPECT_TRUE(chain);
    for (std::uint32_t i = 0; i < height; ++i) EXPECT_TRUE(chain->add_block());
    return std::move(*chain);
}

// The official blocks 0..fork, then `extra` blocks of our own, which differ
// from the official ones from the first on (each carries a payment).
inline ChainState forked_chain(const Config& config, const SyntheticChain& official, std::uint32_t fork,
                               std::uint32_t extra) {
    auto chain = SyntheticChain::start(config);
    EXPECT_TRUE(chain);
    for (std::uint32_t h = 1; h <= fork; ++h) EXPECT_TRUE(chain->push(official.state().blocks[h]));
    for (std::uint32_t i = 0; i < extra; ++i) {
        const Block& prev = chain->state().blocks.back();
        Hash20 to{};
        to.fill(static_cast<std::uint8_t>(i + 1));
        auto pay = chain->pay(outpoint_of(prev.transactions[0], 0),
                              Address{config.network.address_prefix, to}, {1000}, 1000);
        EXPECT_TRUE(pay);
        EXPECT_TRUE(chain->add_block({*pay}));
    }
    return chain->state();
}

// The first `height` + 1 blocks of a chain, with their coins.
inline ChainState prefix_of(const Config& config, const SyntheticChain& chain, std::uint32_t height) {
    auto copy = SyntheticChain::start(config);
    EXPECT_TRUE(copy);
    for (std::uint32_t h = 1; h <= height; ++h) EXPECT_TRUE(copy->push(chain.state().blocks[h]));
    return copy->state();
}

inline std::string tip_file(const Config& config, const ChainState& chain) {
    return "{\"network\":\"" + config.network.name + "\",\"height\":" + std::to_string(chain.tip_height()) +
           ",\"tip_hash\":\"" + hash_to_hex(hash_block_header(chain.blocks.back().header)) + "\"}";
}

// The tail file of blocks start..end of `chain`, naming block `end` as tip.
inline std::string tail_file(const std::string& network, const ChainState& chain, std::uint32_t start,
                             std::uint32_t end) {
    OfficialTailSnapshot tail{network, start, end, hash_to_hex(hash_block_header(chain.blocks[end].header)), {}};
    tail.blocks.assign(chain.blocks.begin() + start, chain.blocks.begin() + end + 1);
    return to_json(tail, JsonStyle::compact, 1 << 16);
}

inline std::string chain_file(const ChainState& chain) { return chain_json_text(chain); }

// A hosts file (in a fresh directory under `tag`) that maps the built-in
// seed hosts to 127.0.0.2-4, for a namespace test to bind over /etc/hosts.
inline std::string seed_hosts_file(const std::string& tag) {
    const auto path = fresh_dir(tag);
    std::filesystem::create_directories(path);
    std::ofstream(path / "hosts") << "127.0.0.1 localhost\n"
                                  << "127.0.0.2 " << kBuiltinSeedHosts[0] << "\n"
                                  << "127.0.0.3 " << kBuiltinSeedHosts[1] << "\n"
                                  << "127.0.0.4 " << kBuiltinSeedHosts[2] << "\n";
    return (path / "hosts").string();
}

}  // namespace vove::testing
