#include "assets/yov_records.h"

#include "assets/yov_units.h"

namespace vove {
namespace {

std::string_view script_text(std::span<const std::uint8_t> script) {
    return {reinterpret_cast<const char*>(script.data()), script.size()};
}

// The record's fields when the script is UTF-8 text beginning with `prefix`
// and holding exactly N fields.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> record_fields(std::span<const std::uint8_t> script,
                                                             std::string_view prefix) {
    const std::string_view text = script_text(script);
    if (!text.starts_with(prefix) || !is_valid_utf8(text)) return std::nullopt;
    return split_exact<N>(text, '|');
}

template <UnsignedWord T>
std::optional<T> number_field(std::string_view field) {
    auto parsed = parse_unsigned<T>(field);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Transfers and conversions keep the address as written (trimmed): the
// ledger is keyed by that text.
std::optional<std::string> written_address(std::string_view field, std::string_view prefix) {
    const std::string_view trimmed = trim_ws(field);
    if (!parse_network_address(trimmed, prefix)) return std::nullopt;
    return std::string(trimmed);
}

// Sale and infusion records are keyed by the canonical text.
std::optional<std::string> canonical_address(std::string_view field, std::string_view prefix) {
    auto parsed = parse_network_address(field, prefix);
    if (!parsed) return std::nullopt;
    return format_address(*parsed);
}

std::optional<std::string> fee_asset_field(std::string_view field) {
    std::string asset = to_ascii_upper(trim_ws(field));
    if (asset != "ZAV" && asset != "YOV") return std::nullopt;
    return asset;
}

constexpr std::string_view kYovPrefix = "YOV1|";
constexpr std::string_view kSalePrefix = "YOVSWAP1|";
constexpr std::string_view kInfusionPrefix = "ZAVYOV1|";

template <class Record, class Parse>
std::vector<Collected<Record>> collect(std::span<const TxOut> outputs, std::string_view prefix,
                                       Parse parse) {
    std::vector<Collected<Record>> out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (auto record = parse(outputs[i].script_pubkey, prefix))
            out.push_back({std::move(*record), static_cast<std::uint32_t>(i), outputs[i].value});
    }
    return out;
}

template <class Parse>
bool any_parses(std::span<const TxOut> outputs, std::string_view prefix, std::string_view marker,
                Parse parse) {
    for (const TxOut& out : outputs) {
        // Most outputs pay an address; only look closer at a marker prefix.
        if (script_text(out.script_pubkey).starts_with(marker) && parse(out.script_pubkey, prefix))
            return true;
    }
    return false;
}

}  // namespace

std::optional<YovTransfer> parse_yov_transfer_marker(std::span<const std::uint8_t> script,
                                                     std::string_view address_prefix) {
    const auto f = record_fields<7>(script, kYovPrefix);
    if (!f || (*f)[1] != "transfer") return std::nullopt;
    YovTransfer t;
    auto from = written_address((*f)[2], address_prefix);
    auto to = written_address((*f)[3], address_prefix);
    auto amount = number_field<u128>((*f)[4]);
    auto fee = number_field<u128>((*f)[5]);
    auto asset = fee_asset_field((*f)[6]);
    if (!from || !to || !amount || !fee || !asset) return std::nullopt;
    return YovTransfer{std::move(*from), std::move(*to), *amount, *fee, std::move(*asset)};
}

std::optional<YovConversion> parse_yov_convert_marker(std::span<const std::uint8_t> script,
                                                      std::string_view address_prefix) {
    const auto f = record_fields<7>(script, kYovPrefix);
    if (!f || (*f)[1] != "convert-token") return std::nullopt;
    auto from = written_address((*f)[2], address_prefix);
    auto bridge = validate_bridge_address((*f)[3]);
    auto amount = number_field<u128>((*f)[4]);
    auto fee = number_field<u128>((*f)[5]);
    auto asset = fee_asset_field((*f)[6]);
    if (!from || !bridge || !amount || !fee || !asset) return std::nullopt;
    return YovConversion{std::move(*from), std::move(*bridge), *amount, *fee, std::move(*asset)};
}

std::optional<YovSaleBuy> parse_yov_sale_buy_marker(std::span<const std::uint8_t> script,
                                                    std::string_view address_prefix) {
    const auto f = record_fields<8>(script, kSalePrefix);
    if (!f || (*f)[1] != "sale-buy" || (*f)[2] != "v1") return std::nullopt;
    auto buyer = canonical_address((*f)[3], address_prefix);
    auto listing = number_field<std::uint32_t>((*f)[4]);
    auto amount = number_field<u128>((*f)[5]);
    auto price = number_field<std::uint64_t>((*f)[6]);
    auto fee = number_field<std::uint64_t>((*f)[7]);
    if (!buyer || !listing || !amount || !price || !fee) return std::nullopt;
    return YovSaleBuy{std::move(*buyer), *listing, *amount, *price, *fee};
}

std::optional<InfusionAction> parse_infusion_marker(std::span<const std::uint8_t> script,
                                                    std::string_view address_prefix) {
    const std::string_view text = script_text(script);
    if (!text.starts_with(kInfusionPrefix)) return std::nullopt;
    InfusionAction action;
    std::string_view address_field;
    if (const auto f = record_fields<5>(script, kInfusionPrefix)) {
        if ((*f)[1] != "infuse-yov" || (*f)[2] != "v1") return std::nullopt;
        auto units = number_field<u128>((*f)[4]);
        if (!units) return std::nullopt;
        action.kind = InfusionAction::Kind::infuse;
        action.units = *units;
        address_field = (*f)[3];
    } else if (const auto m = record_fields<6>(script, kInfusionPrefix)) {
        if ((*m)[1] != "melt-zav" || (*m)[2] != "v1") return std::nullopt;
        auto atoms = number_field<std::uint64_t>((*m)[4]);
        auto min = number_field<u128>((*m)[5]);
        if (!atoms || !min) return std::nullopt;
        action.kind = InfusionAction::Kind::melt;
        action.zav_atoms = *atoms;
        action.min_units = *min;
        address_field = (*m)[3];
    } else {
        return std::nullopt;
    }
    auto address = canonical_address(address_field, address_prefix);
    if (!address) return std::nullopt;
    action.address = std::move(*address);
    return action;
}

std::vector<Collected<YovTransfer>> collect_yov_transfers(std::span<const TxOut> outputs,
                                                          std::string_view address_prefix) {
    return collect<YovTransfer>(outputs, address_prefix, parse_yov_transfer_marker);
}

std::vector<Collected<YovConversion>> collect_yov_conversions(std::span<const TxOut> outputs,
                                                              std::string_view address_prefix) {
    return collect<YovConversion>(outputs, address_prefix, parse_yov_convert_marker);
}

std::vector<Collected<YovSaleBuy>> collect_yov_sale_buys(std::span<const TxOut> outputs,
                                                         std::string_view address_prefix) {
    return collect<YovSaleBuy>(outputs, address_prefix, parse_yov_sale_buy_marker);
}

std::vector<Collected<InfusionAction>> collect_infusion_actions(std::span<const TxOut> outputs,
                                                                std::string_view address_prefix) {
    return collect<InfusionAction>(outputs, address_prefix, parse_infusion_marker);
}

bool has_yov_sale_buy(std::span<const TxOut> outputs, std::string_view address_prefix) {
    return any_parses(outputs, address_prefix, kSalePrefix, parse_yov_sale_buy_marker);
}

bool has_infusion_action(std::span<const TxOut> outputs, std::string_view address_prefix) {
    return any_parses(outputs, address_prefix, kInfusionPrefix, parse_infusion_marker);
}

bool has_yov_transfer_or_conversion(std::span<const TxOut> outputs,
                                    std::string_view address_prefix) {
    return any_parses(outputs, address_prefix, kYovPrefix,
                      [](std::span<const std::uint8_t> script, std::string_view prefix) {
                          return parse_yov_transfer_marker(script, prefix).has_value() ||
                                 parse_yov_convert_marker(script, prefix).has_value();
                      });
}

Result<std::string> validate_bridge_address(std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (trimmed.size() < 16 || trimmed.size() > 128) return fail("invalid Rurozadoror address length");
    for (const char c : trimmed) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return fail("Rurozadoror address may contain only latin letters and digits");
    }
    return std::string(trimmed);
}

Result<std::string> format_yov_transfer_marker(const ChainParams& params, const Address& from,
                                               const Address& to, u128 amount_units,
                                               u128 fee_units, std::string_view fee_asset) {
    const std::string_view prefix = params.network.address_prefix;
    if (from.prefix != prefix || to.prefix != prefix)
        return fail("YOV transfer address network mismatch");
    if (amount_units == 0) return fail("YOV amount must be non-zero");
    if (amount_units > kYovTotalSupplyUnits) return fail("YOV amount exceeds supply");
    const std::string asset = to_ascii_upper(trim_ws(fee_asset));
    if (asset != "ZAV" && asset != "YOV") return fail("YOV fee asset must be ZAV or YOV");
    if (asset == "YOV" && !params.yov.allow_fee_in_yov)
        return fail("YOV fee payment is disabled on this network");
    return cat("YOV1|transfer|", format_address(from), "|", format_address(to), "|", amount_units,
               "|", fee_units, "|", asset);
}

}  // namespace vove
