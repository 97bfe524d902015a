#pragma once
// Proof of work: compact targets in both directions, the hash test, chain
// work (exact, arbitrary precision), the bits required of the next block and
// the block version required at a height.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <gmpxx.h>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// A 256-bit target, big-endian (byte 0 most significant).
using Target32 = std::array<std::uint8_t, 32>;

// The grammar and messages of parse_hex_u32.
Result<std::uint32_t> parse_compact_bits(std::string_view text);

// "invalid compact target", "zero target", "target overflow".
Result<Target32> compact_to_target(std::uint32_t bits);
Result<mpz_class> bits_to_target_bigint(std::uint32_t bits);
// The encoding never exceeds the target (lower bytes are dropped).
std::uint32_t target_to_compact(const mpz_class& target);

// The hash read as a little-endian number is at or below the target.
Result<bool> meets_target(const Hash32& hash, std::uint32_t bits);
Result<bool> check_header_pow(const BlockHeader& header);

// floor(2^256 / (target + 1)) for one block of these bits. Memoised per
// distinct bits value, since a chain repeats few of them.
Result<mpz_class> block_work(std::uint32_t bits);
// The work of every block after the first (the genesis block adds nothing).
Result<mpz_class> compute_chain_work(std::span<const Block> blocks);

// Bits required of the block at `height` on top of `blocks`.
Result<std::uint32_t> next_required_bits(const ChainParams& params, std::span<const Block> blocks,
                                         std::uint32_t height);
// The windowed retarget from the tip: the tip's target scaled by the clamped
// time span of the last `window` blocks, capped at consensus.pow_bits.
Result<std::uint32_t> retarget_bits(const ChainParams& params, std::span<const Block> blocks,
                                    std::uint32_t window, std::uint32_t factor);

// kEpoch2BlockVersion from the network's Protocol Epoch 2 height on (mainnet
// only), otherwise consensus.version.
std::uint32_t expected_block_version(const ChainParams& params, std::uint32_t height);

}  // namespace vove
