#pragma once
// Chains as the tests hold them: opened or folded under the rules that the
// program itself runs with.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/feature_hooks.h"
#include "lib/features.h"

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

}  // namespace vove::testing
