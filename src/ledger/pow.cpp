#include "ledger/pow.h"

#include <algorithm>
#include <unordered_map>

#include "config/fork_heights.h"
#include "ledger/encoding.h"

namespace vove {
namespace {

mpz_class target_from_bytes(const Target32& bytes) {
    mpz_class t;
    mpz_import(t.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
    return t;
}

mpz_class from_u64(std::uint64_t v) {
    mpz_class m;
    mpz_import(m.get_mpz_t(), 1, 1, sizeof v, 0, 0, &v);
    return m;
}

}  // namespace

Result<std::uint32_t> parse_compact_bits(std::string_view text) { return parse_hex_u32(text); }

Result<Target32> compact_to_target(std::uint32_t bits) {
    const std::uint32_t mantissa = bits & 0x007fffffu;
    if (mantissa == 0 || (bits & 0x00800000u) != 0) return fail("invalid compact target");
    const std::uint32_t exponent = bits >> 24;
    Target32 target{};
    if (exponent <= 3) {
        const std::uint32_t value = mantissa >> (8 * (3 - exponent));
        if (value == 0) return fail("zero target");
        target[29] = static_cast<std::uint8_t>(value >> 16);
        target[30] = static_cast<std::uint8_t>(value >> 8);
        target[31] = static_cast<std::uint8_t>(value);
        return target;
    }
    if (exponent > 32) return fail("target overflow");
    target[32 - exponent] = static_cast<std::uint8_t>(mantissa >> 16);
    target[33 - exponent] = static_cast<std::uint8_t>(mantissa >> 8);
    if (34 - exponent < 32) target[34 - exponent] = static_cast<std::uint8_t>(mantissa);
    return target;
}

Result<mpz_class> bits_to_target_bigint(std::uint32_t bits) {
    return target_from_bytes(VOVE_TRY(compact_to_target(bits)));
}

std::uint32_t target_to_compact(const mpz_class& target) {
    if (sgn(target) <= 0) return 0;
    std::uint32_t size = static_cast<std::uint32_t>((mpz_sizeinbase(target.get_mpz_t(), 2) + 7) / 8);
    mpz_class m;
    if (size <= 3) m = target << (8 * (3 - size));
    else m = target >> (8 * (size - 3));
    std::uint32_t mantissa = static_cast<std::uint32_t>(m.get_ui());
    if (mantissa & 0x00800000u) {
        mantissa >>= 8;
        ++size;
    }
    return (size << 24) | (mantissa & 0x007fffffu);
}

Result<bool> meets_target(const Hash32& hash, std::uint32_t bits) {
    const Target32 target = VOVE_TRY(compact_to_target(bits));
    // The hash is little-endian: its byte 31 is the most significant.
    for (std::size_t i = 0; i < 32; ++i) {
        const std::uint8_t h = hash[31 - i];
        if (h != target[i]) return h < target[i];
    }
    return true;
}

Result<bool> check_header_pow(const BlockHeader& header) {
    // meets_target decodes the bits before it compares, so a bad target
    // fails whatever the hash.
    return meets_target(hash_block_header(header), header.bits);
}

Result<mpz_class> block_work(std::uint32_t bits) {
    // Per thread, so the chain-work sums of concurrent sessions share no lock.
    thread_local std::unordered_map<std::uint32_t, mpz_class> memo;
    if (auto it = memo.find(bits); it != memo.end()) return it->second;
    const mpz_class target = VOVE_TRY(bits_to_target_bigint(bits));
    mpz_class two256 = 1;
    two256 <<= 256;
    mpz_class work = two256 / (target + 1);
    if (memo.size() > 4096) memo.clear();
    memo.emplace(bits, work);
    return work;
}

Result<mpz_class> compute_chain_work(std::span<const Block> blocks) {
    mpz_class total = 0;
    // Runs of equal bits cost one multiplication each.
    std::size_t i = 1;
    while (i < blocks.size()) {
        const std::uint32_t bits = blocks[i].header.bits;
        std::size_t j = i + 1;
        while (j < blocks.size() && blocks[j].header.bits == bits) ++j;
        const mpz_class work = VOVE_TRY(block_work(bits));
        total += work * from_u64(j - i);
        i = j;
    }
    return total;
}

Result<std::uint32_t> retarget_bits(const ChainParams& params, std::span<const Block> blocks,
                                    std::uint32_t window, std::uint32_t factor) {
    const std::uint32_t pow_bits = VOVE_TRY(parse_compact_bits(params.consensus.pow_bits));
    if (blocks.empty()) return fail("cannot retarget an empty chain");
    // A factor of 0 would divide by zero; it bounds nothing, like 1.
    factor = std::max<std::uint32_t>(factor, 1);
    const std::size_t len = blocks.size();
    const BlockHeader& tip = blocks[len - 1].header;
    const BlockHeader& first = blocks[len - 1 >= window ? len - 1 - window : 0].header;

    const std::uint64_t expected = static_cast<std::uint64_t>(window) * params.consensus.target_spacing_secs;
    const std::uint64_t min_span = std::max<std::uint64_t>(expected / factor, 1);
    std::uint64_t max_span;
    if (__builtin_mul_overflow(expected, static_cast<std::uint64_t>(factor), &max_span))
        max_span = UINT64_MAX;
    max_span = std::max<std::uint64_t>(max_span, 1);
    const std::uint64_t actual = tip.time >= first.time ? tip.time - first.time : 0;
    const std::uint64_t span = actual < min_span ? min_span : std::min(actual, max_span);

    const mpz_class old_target = VOVE_TRY(bits_to_target_bigint(tip.bits));
    const mpz_class limit = VOVE_TRY(bits_to_target_bigint(pow_bits));
    mpz_class next = old_target * from_u64(span) / from_u64(std::max<std::uint64_t>(expected, 1));
    if (next == 0) next = 1;
    if (next > limit) next = limit;
    return target_to_compact(next);
}

Result<std::uint32_t> next_required_bits(const ChainParams& params, std::span<const Block> blocks,
                                         std::uint32_t height) {
    const std::size_t len = blocks.size();
    if (height == 0 || len == 0) return parse_compact_bits(params.consensus.genesis_bits);
    if (height == 1) return parse_compact_bits(params.consensus.pow_bits);
    const std::uint32_t tip_bits = blocks.back().header.bits;
    if (fork_active(fork_heights(params).per_block_retarget, height)) {
        if (len >= 3)
            return retarget_bits(params, blocks, static_cast<std::uint32_t>(std::min<std::size_t>(len - 1, 20)), 4);
        VOVE_TRY(parse_compact_bits(params.consensus.pow_bits));
        return tip_bits;
    }
    VOVE_TRY(parse_compact_bits(params.consensus.pow_bits));
    const std::uint32_t n = params.consensus.difficulty_adjustment_interval;
    if (n >= 2 && (height - 1) % n == 0 && len > n)
        return retarget_bits(params, blocks, n,
                             std::max<std::uint32_t>(params.consensus.difficulty_max_adjustment_factor, 2));
    return tip_bits;
}

std::uint32_t expected_block_version(const ChainParams& params, std::uint32_t height) {
    if (fork_active(fork_heights(params).block_version_2, height)) return kEpoch2BlockVersion;
    return params.consensus.version;
}

}  // namespace vove
