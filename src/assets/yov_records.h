#pragma once
// The second asset's marker records: transfers and conversions ("YOV1|"),
// sale purchases ("YOVSWAP1|") and infusion actions ("ZAVYOV1|"). YOV has no
// outputs of its own; every movement is one of these texts in the script of
// a marker output. Parsers never fail: a script that is not exactly a record
// is an ordinary output and moves no YOV.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/chain_params.h"
#include "ledger/address.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// "YOV1|transfer|{from}|{to}|{amount units}|{fee units}|{fee asset}"
struct YovTransfer {
    std::string from;  // trimmed, as written: the ledger key debited
    std::string to;    // trimmed, as written: the ledger key credited
    u128 amount_units = 0;
    u128 fee_units = 0;
    std::string fee_asset;  // "ZAV" or "YOV"
    bool fee_in_yov() const { return fee_asset == "YOV"; }
    bool operator==(const YovTransfer&) const = default;
};

// "YOV1|convert-token|{from}|{bridge address}|{amount units}|{fee units}|{fee asset}"
struct YovConversion {
    std::string from;
    std::string bridge_address;  // 16..128 ASCII letters and digits
    u128 amount_units = 0;
    u128 fee_units = 0;
    std::string fee_asset;
    bool fee_in_yov() const { return fee_asset == "YOV"; }
    bool operator==(const YovConversion&) const = default;
};

// "YOVSWAP1|sale-buy|v1|{buyer}|{listing}|{amount units}|{price atoms}|{protocol fee atoms}"
struct YovSaleBuy {
    std::string buyer;  // canonical address text
    std::uint32_t listing_id = 0;
    u128 amount_units = 0;
    std::uint64_t price_atoms = 0;
    std::uint64_t protocol_fee_atoms = 0;
    bool operator==(const YovSaleBuy&) const = default;
};

// "ZAVYOV1|infuse-yov|v1|{address}|{units}" or
// "ZAVYOV1|melt-zav|v1|{address}|{zav atoms}|{min units}"
struct InfusionAction {
    enum class Kind : std::uint8_t { infuse, melt };
    Kind kind = Kind::infuse;
    std::string address;  // canonical address text
    u128 units = 0;       // infuse: units given to the vault
    std::uint64_t zav_atoms = 0;  // melt: atoms burned
    u128 min_units = 0;           // melt: least payout accepted
    bool is_melt() const { return kind == Kind::melt; }
    bool operator==(const InfusionAction&) const = default;
};

// A record found in a transaction's outputs, with the index and value of
// the output carrying it (the rules compare the value with the marker amount).
template <class Record>
struct Collected {
    Record record;
    std::uint32_t vout = 0;
    std::uint64_t output_atoms = 0;
    bool operator==(const Collected&) const = default;
};

std::optional<YovTransfer> parse_yov_transfer_marker(std::span<const std::uint8_t> script,
                                                     std::string_view address_prefix);
std::optional<YovConversion> parse_yov_convert_marker(std::span<const std::uint8_t> script,
                                                      std::string_view address_prefix);
std::optional<YovSaleBuy> parse_yov_sale_buy_marker(std::span<const std::uint8_t> script,
                                                    std::string_view address_prefix);
std::optional<InfusionAction> parse_infusion_marker(std::span<const std::uint8_t> script,
                                                    std::string_view address_prefix);

// Every record of the kind among `outputs`, in output order.
std::vector<Collected<YovTransfer>> collect_yov_transfers(std::span<const TxOut> outputs,
                                                          std::string_view address_prefix);
std::vector<Collected<YovConversion>> collect_yov_conversions(std::span<const TxOut> outputs,
                                                              std::string_view address_prefix);
std::vector<Collected<YovSaleBuy>> collect_yov_sale_buys(std::span<const TxOut> outputs,
                                                         std::string_view address_prefix);
std::vector<Collected<InfusionAction>> collect_infusion_actions(std::span<const TxOut> outputs,
                                                                std::string_view address_prefix);

// Cheap tests for whether any output carries a record of the kinds, for
// callers that only sort or filter (no record is built).
bool has_yov_sale_buy(std::span<const TxOut> outputs, std::string_view address_prefix);
bool has_infusion_action(std::span<const TxOut> outputs, std::string_view address_prefix);
bool has_yov_transfer_or_conversion(std::span<const TxOut> outputs,
                                    std::string_view address_prefix);

// A Rurozadoror bridge address, trimmed. "invalid Rurozadoror address
// length" (not 16..128 bytes), "Rurozadoror address may contain only latin
// letters and digits".
Result<std::string> validate_bridge_address(std::string_view text);

// The transfer record the send commands write. Checks in order: "YOV
// transfer address network mismatch", "YOV amount must be non-zero", "YOV
// amount exceeds supply", "YOV fee asset must be ZAV or YOV", "YOV fee
// payment is disabled on this network".
Result<std::string> format_yov_transfer_marker(const ChainParams& params, const Address& from,
                                               const Address& to, u128 amount_units,
                                               u128 fee_units, std::string_view fee_asset);

}  // namespace vove
