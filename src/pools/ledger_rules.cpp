#include "pools/ledger_rules.h"

#include <string_view>

#include "ledger/encoding.h"
#include "pools/fold.h"
#include "util/text.h"

namespace vove {

std::optional<Hash32> find_pool_block_marker(std::span<const Transaction> txs) {
    if (txs.empty() || txs.front().inputs.empty()) return std::nullopt;
    const Bytes& script = txs.front().inputs.front().signature_script;
    if (script.size() <= 10) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    constexpr std::string_view kMarker = "POOLBLOCK1|";
    const std::size_t at = text.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + kMarker.size());
    if (to_valid_utf8(rest) != rest) return std::nullopt;
    const std::string_view trimmed = trim_ws(rest);
    std::size_t digits = 0;
    while (digits < trimmed.size()) {
        const char c = trimmed[digits];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) break;
        ++digits;
    }
    auto id = parse_hash32(trimmed.substr(0, digits));
    if (!id) return std::nullopt;
    return *id;
}

Status check_block_pools(std::span<const Transaction>, const ChainBefore&, const Config&) {
    return {};
}

Status validate_pool_tx_in_context(const Transaction&, const ChainState&, const FeatureState&,
                                   std::uint32_t, const Config&) {
    return {};
}

Status advance_pool_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                         const Config& config) {
    advance_pool_fold(state.edit<PoolFold>(), block, before.height, config);
    return {};
}

}  // namespace vove
