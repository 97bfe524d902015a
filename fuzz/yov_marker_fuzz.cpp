// The second asset's marker records. Any script goes into all four parsers;
// at most one kind may accept it, and an accepted record written back in its
// canonical form must parse to the same record.

#include "assets/yov_records.h"
#include "driver.h"

namespace vove::fuzz {
namespace {

constexpr std::string_view kPrefix = "rzav";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

void run_one(std::string_view input) {
    const Bytes script = bytes_of(input);
    const auto transfer = parse_yov_transfer_marker(script, kPrefix);
    const auto conversion = parse_yov_convert_marker(script, kPrefix);
    const auto buy = parse_yov_sale_buy_marker(script, kPrefix);
    const auto action = parse_infusion_marker(script, kPrefix);
    const int kinds = transfer.has_value() + conversion.has_value() + buy.has_value() +
                      action.has_value();
    check(kinds <= 1, "one script parsed as two record kinds");
    if (kinds == 0) return;
    accepted();
    if (transfer) {
        const std::string text = cat("YOV1|transfer|", transfer->from, "|", transfer->to, "|",
                                     transfer->amount_units, "|", transfer->fee_units, "|",
                                     transfer->fee_asset);
        check(parse_yov_transfer_marker(bytes_of(text), kPrefix) == transfer,
              "transfer does not round-trip");
    }
    if (conversion) {
        const std::string text =
            cat("YOV1|convert-token|", conversion->from, "|", conversion->bridge_address, "|",
                conversion->amount_units, "|", conversion->fee_units, "|", conversion->fee_asset);
        check(parse_yov_convert_marker(bytes_of(text), kPrefix) == conversion,
              "conversion does not round-trip");
    }
    if (buy) {
        const std::string text = cat("YOVSWAP1|sale-buy|v1|", buy->buyer, "|", buy->listing_id, "|",
                                     buy->amount_units, "|", buy->price_atoms, "|",
                                     buy->protocol_fee_atoms);
        check(parse_yov_sale_buy_marker(bytes_of(text), kPrefix) == buy, "sale buy does not round-trip");
    }
    if (action) {
        const std::string text =
            action->is_melt()
                ? cat("ZAVYOV1|melt-zav|v1|", action->address, "|", action->zav_atoms, "|",
                      action->min_units)
                : cat("ZAVYOV1|infuse-yov|v1|", action->address, "|", action->units);
        check(parse_infusion_marker(bytes_of(text), kPrefix) == action,
              "infusion action does not round-trip");
    }
}

}  // namespace vove::fuzz
