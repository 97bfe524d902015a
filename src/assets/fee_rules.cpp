#include "assets/fee_rules.h"

namespace vove {

// No infusion or sale record is honoured before the second asset's rules
// land, so no transaction burns or owes anything here yet.
Result<std::uint64_t> melt_burn_atoms(const Config&, std::span<const TxOut>, std::uint32_t) {
    return std::uint64_t{0};
}

Result<std::uint64_t> yov_sale_miner_fee(const Config&, std::span<const TxOut>, std::uint32_t) {
    return std::uint64_t{0};
}

}  // namespace vove
