#pragma once
// Set-up shared by the chain tests: the shipped regtest configuration on a
// fresh data directory, and small valid chains built with SyntheticChain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "ledger/synthetic_chain.h"
#include "platform/files.h"

namespace vove::testing {

inline std::filesystem::path source_dir() {
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) return env;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

inline Config regtest_config(const std::filesystem::path& data_dir) {
    auto text = platform::read_file(source_dir() / "config" / "regtest.toml");
    EXPECT_TRUE(text) << (text ? "" : text.error().display());
    auto config = parse_config_text(*text);
    EXPECT_TRUE(config) << (config ? "" : config.error().display_chain());
    Config c = *config;
    c.node.data_dir = data_dir.string();
    c.p2p.enabled = false;
    return c;
}

inline std::filesystem::path fresh_dir(const std::string& tag) {
    auto dir = std::filesystem::temp_directory_path() /
               ("vove-chain-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

// A chain whose coinbases mature after one block, so payments can start at
// block 2: `blocks` coinbase-only blocks on top of the genesis block.
inline SyntheticChain quick_chain(const Config& config, int blocks) {
    auto chain = SyntheticChain::start(config);
    EXPECT_TRUE(chain);
    for (int i = 0; i < blocks; ++i) EXPECT_TRUE(chain->add_block());
    return std::move(*chain);
}

inline Address other_address(const Config& config, std::uint8_t tag = 7) {
    Hash20 h{};
    h.fill(tag);
    return Address{config.network.address_prefix, h};
}

}  // namespace vove::testing
