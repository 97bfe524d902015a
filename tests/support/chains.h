#pragma once
// Chains as the tests hold them: opened or folded under the rules that the
// program itself runs with.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/pow.h"
#include "lib/features.h"
#include "support/synthetic_chain.h"

namespace vove::testing {

// The full loader's chain state, without its fold.
inline Result<ChainState> open_state(const Config& config) {
    auto opened = open_chain_state(config, feature_hooks());
    if (!opened) return std::unexpected(std::move(opened).error());
    return std::move(opened->state);
}

// A state trusted as it is (built by a test), with its blocks folded.
inline LoadedChain loaded(ChainState state, const Config& config) {
    auto chain = fold_chain(std::move(state), feature_hooks(), config);
    EXPECT_TRUE(chain) << (chain ? "" : chain.error().display_chain());
    return std::move(*chain);
}

// A chain that shares blocks 1..`shared` of `base`, then mines `own` blocks
// of its own (their times moved, so they differ from any of base's).
inline SyntheticChain fork_of(const Config& config, const SyntheticChain& base, std::uint32_t shared, int own) {
    auto fork = SyntheticChain::start(config);
    EXPECT_TRUE(fork);
    for (std::uint32_t h = 1; h <= shared; ++h) EXPECT_TRUE(fork->push(base.state().blocks[h]));
    for (int i = 0; i < own; ++i) {
        Block b = fork->make_block({}).value();
        b.header.time += 7;
        while (!check_header_pow(b.header).value()) ++b.header.nonce;
        EXPECT_TRUE(fork->push(b));
    }
    return std::move(*fork);
}

}  // namespace vove::testing
