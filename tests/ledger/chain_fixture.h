#pragma once
// Set-up shared by the chain tests: the shipped regtest configuration on a
// fresh data directory, and small valid chains built with SyntheticChain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "platform/files.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove::testing {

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
