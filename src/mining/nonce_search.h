#pragma once
// The nonce search: the hottest loop of the system. The header's first 64
// bytes are hashed once per template (HeaderHasher's midstate), each attempt
// patches only the nonce, and the target is expanded once into four limbs so
// that the per-attempt comparison is a few integer compares. Nothing in the
// loop allocates.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "ledger/hash.h"
#include "ledger/records.h"

namespace vove {

// A 256-bit target as four 64-bit limbs, most significant first.
struct PowTarget {
    std::array<std::uint64_t, 4> limbs{};

    // From the 32-byte big-endian form (byte 0 most significant).
    static PowTarget from_be_bytes(std::span<const std::uint8_t, 32> be);
};

namespace detail {
inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}
}  // namespace detail

// Whether a block hash, read as a little-endian number (byte 31 most
// significant), is at most the target. Equal passes.
inline bool hash_meets_target(const Hash32& hash, const PowTarget& target) {
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t h = detail::load_le64(hash.data() + 24 - 8 * k);
        if (h != target.limbs[k]) return h < target.limbs[k];
    }
    return true;
}

// Every this many failed attempts the search yields the core for
// (100 - duty) ms when the duty cycle is below 100.
inline constexpr std::uint64_t kDutyCycleAttempts = 10'000;

using SleepFn = void (*)(std::uint64_t ms);

struct NonceSearchResult {
    bool found = false;
    std::uint32_t nonce = 0;  // the winning nonce when found
};

// Tries the nonces first..last (inclusive, ascending) against the target.
// `attempts` counts failed attempts across calls (saturating); whenever it
// reaches a multiple of kDutyCycleAttempts and `duty_percent` is below 100,
// `sleep` is called with 100 - duty_percent. Not found means every nonce of
// the range failed (for 0..0xffffffff: the nonce space wrapped).
NonceSearchResult search_nonce_range(const HeaderHasher& hasher, const PowTarget& target,
                                     std::uint32_t first, std::uint32_t last,
                                     std::uint64_t& attempts, std::uint8_t duty_percent,
                                     SleepFn sleep);

}  // namespace vove
