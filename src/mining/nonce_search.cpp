#include "mining/nonce_search.h"

#include <algorithm>
#include <limits>

namespace vove {

PowTarget PowTarget::from_be_bytes(std::span<const std::uint8_t, 32> be) {
    PowTarget t;
    for (int k = 0; k < 4; ++k) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | be[static_cast<std::size_t>(8 * k + i)];
        t.limbs[static_cast<std::size_t>(k)] = v;
    }
    return t;
}

NonceSearchResult search_nonce_range(const HeaderHasher& hasher, const PowTarget& target,
                                     std::uint32_t first, std::uint32_t last,
                                     std::uint64_t& attempts, std::uint8_t duty_percent,
                                     SleepFn sleep) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (last < first) return {};
    const bool throttled = duty_percent < 100;
    std::uint32_t nonce = first;
    std::uint64_t remaining = static_cast<std::uint64_t>(last) - first + 1;
    for (;;) {
        // Hash in chunks that end at the next sleep point or at the end of the
        // range, so the inner loop holds nothing but the hash and the compare.
        // A saturated counter never reaches another multiple.
        const std::uint64_t to_sleep =
            throttled && attempts != kMax ? kDutyCycleAttempts - attempts % kDutyCycleAttempts : kMax;
        const std::uint64_t n = std::min(to_sleep, remaining);
        for (std::uint64_t i = 0; i < n; ++i, ++nonce) {
            if (hash_meets_target(hasher.hash_with_nonce(nonce), target)) {
                attempts = attempts > kMax - i ? kMax : attempts + i;
                return {true, nonce};
            }
        }
        attempts = attempts > kMax - n ? kMax : attempts + n;
        remaining -= n;
        if (n == to_sleep) sleep(100u - duty_percent);
        if (remaining == 0) return {};
    }
}

}  // namespace vove
