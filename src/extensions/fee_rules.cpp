#include "extensions/fee_rules.h"

namespace vove {

// No name registration or library post is honoured before their rules land,
// so no transaction owes the miner anything here yet.
Result<std::uint64_t> zns_miner_fee_split(const Config&, std::span<const TxOut>, std::uint32_t) {
    return std::uint64_t{0};
}

Result<std::uint64_t> library_fee(const Config&, std::span<const TxOut>, std::uint32_t) {
    return std::uint64_t{0};
}

}  // namespace vove
