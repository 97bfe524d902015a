#include "extensions/fee_rules.h"

#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"

namespace vove {

// From the split height the protocol takes half of a name's price (rounded
// down) and the miner must get the rest as fee. Prices are worked out, and
// their errors returned, before and after the split alike.
Result<std::uint64_t> zns_miner_fee_split(const ChainParams& params, std::span<const TxOut> outputs,
                                          std::uint32_t height) {
    std::uint64_t split = 0;
    const bool active =
        params.zns.enabled && height >= params.zns.miner_split_activation_height;
    std::optional<Error> error;
    visit_zns_registrations(outputs, params, [&](const ZnsRegistration& registration, std::size_t, std::uint64_t) {
        auto price = zns_price(params.zns, registration.name);
        if (!price) error = std::move(price).error();
        else if (active && __builtin_add_overflow(split, *price - *price / 2, &split))
            error = Error("ZNS miner split fee overflow");
        return !error;
    });
    if (error) return fail(std::move(*error));
    return active ? split : 0;
}

}  // namespace vove
