#pragma once
// Forks of a fixture chain for the chain harnesses, and a block that is
// whole but for one signature. The block is not resealed by the harnesses'
// reseal step (reseal.h): its merkle root is already its transactions', so
// only the signature check can refuse it.

#include <cstdint>
#include <utility>

#include "config/config.h"
#include "fixture_chain.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

// The blocks 0..`shared` of `base`, then `own` blocks of its own; the first
// of them pays `amount` from the coinbase of block 1, so it is not the
// block `base` holds at that height.
inline FixtureChain fork_of(const Config& config, const ChainState& base, std::uint32_t shared, std::uint32_t own,
                            std::uint64_t amount) {
    FixtureChain fork = FixtureChain::cut(config, base, shared);
    const Transaction pay = fork.pay(coin_of(base.blocks[1].transactions[0], 0), fork.own_script(), {amount}, 100000);
    fork.add_block({pay});
    for (std::uint32_t i = 1; i < own; ++i) fork.add_block();
    return fork;
}

// The next block of `chain`, holding `payment` (a signed spend of one of its
// coins) with one byte of its signature's r changed: still DER, a valid
// block in every other respect.
inline Block block_with_bad_signature(const FixtureChain& chain, Transaction payment) {
    spoil_signature(payment.inputs.at(0).signature_script);
    return chain.make_block({std::move(payment)});
}

}  // namespace vove::fuzz
