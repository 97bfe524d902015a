#pragma once
// Chains beside a fixture's own for the network harnesses to deliver: forks
// that branch off it at a chosen height, and a block whose one payment
// carries a signature that does not verify, its merkle root and nonce
// resealed so that only the signature check can refuse it.

#include <cstdint>
#include <utility>

#include "config/config.h"
#include "ledger/encoding.h"
#include "support/synthetic_chain.h"
#include "util/error.h"

namespace vove::fuzz {

// The blocks 0..`shared` of `base`, then `own` blocks of its own; the first
// of them pays `amount` from the coinbase of block 1, so it is not the
// block `base` holds at that height.
inline Result<SyntheticChain> fork_of(const Config& config, const ChainState& base, std::uint32_t shared,
                                      std::uint32_t own, std::uint64_t amount) {
    SyntheticChain fork = VOVE_TRY(SyntheticChain::start(config));
    for (std::uint32_t h = 1; h <= shared; ++h) VOVE_CHECK(fork.push(base.blocks[h]));
    const Transaction pay =
        VOVE_TRY(fork.pay(outpoint_of(base.blocks[1].transactions[0], 0), fork.miner(), {amount}, 100000));
    VOVE_CHECK(fork.add_block({pay}));
    for (std::uint32_t i = 1; i < own; ++i) VOVE_CHECK(fork.add_block());
    return fork;
}

// The next block of `chain`, holding `payment` (a signed spend of one of its
// coins) with one byte of its signature's r changed: still DER, a valid
// block in every other respect.
inline Result<Block> block_with_bad_signature(const SyntheticChain& chain, Transaction payment) {
    Bytes& script = payment.inputs.at(0).signature_script;
    // u16 key length, the key, u16 signature length, then DER: 0x30 len 0x02
    // rlen r...; the second byte of r keeps r positive and the DER form.
    const std::size_t der = 2 + (script.at(0) | std::size_t{script.at(1)} << 8) + 2;
    script.at(der + 5) ^= 0x01;
    return chain.make_block({std::move(payment)});
}

}  // namespace vove::fuzz
