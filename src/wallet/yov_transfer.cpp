#include "wallet/yov_transfer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "assets/hooks.h"
#include "assets/yov_balance.h"
#include "assets/yov_records.h"
#include "config/config.h"
#include "config/units.h"
#include "ledger/amount.h"

namespace vove {
namespace {

constexpr u128 kU128Max = ~u128{0};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint32_t next_height(const ChainState& chain) {
    return static_cast<std::uint32_t>(chain.blocks.size());
}

// The fee asset as the records write it, or none for any other text.
std::optional<std::string> fee_asset_of(std::string_view text) {
    std::string asset = to_ascii_upper(trim_ws(text));
    if (asset != "ZAV" && asset != "YOV") return std::nullopt;
    return asset;
}

Status check_yov_active(const Config& config, const ChainState& chain) {
    if (!yov_active_for_next_block(config, chain))
        return fail(cat("YOV activates at block #", config.yov.activation_height));
    return {};
}

// The source of a record moving `amount` YOV, and the ZAV atoms its coins
// must cover: the fee is added to the YOV needed when paid in YOV
// (`yov_overflow` on overflow), else to the marker atoms ("ZAV fee overflow").
struct Funded {
    FundingSource source;
    std::uint64_t zav_atoms = 0;
};
Result<Funded> fund_yov_record(const WalletFile& wallet, const LoadedChain& chain,
                               const Config& config, u128 amount, bool in_yov, u128 fee_units,
                               std::uint64_t marker_atoms, std::uint64_t fee_atoms,
                               std::string_view yov_overflow) {
    if (in_yov && amount > kU128Max - fee_units) return fail(std::string(yov_overflow));
    const u128 yov_needed = in_yov ? amount + fee_units : amount;
    if (!in_yov && marker_atoms > kU64Max - fee_atoms) return fail("ZAV fee overflow");
    const std::uint64_t zav = in_yov ? marker_atoms : marker_atoms + fee_atoms;
    FundingSource source = VOVE_TRY(select_yov_source_address(wallet, chain, config, yov_needed, zav));
    return Funded{std::move(source), zav};
}

Status check_marker_atoms(const Config& config) {
    if (config.yov.marker_output_atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return {};
}

TxOut marker_output(const Config& config, const std::string& record) {
    return TxOut{config.yov.marker_output_atoms, Bytes(record.begin(), record.end())};
}

// Change, inputs and signatures, then the mempool's YOV rules at the next
// height: a transfer the chain would refuse is never handed back.
Result<Transaction> finish(const LoadedChain& chain, const Config& config,
                           std::vector<TxOut> markers, const FundingSource& source,
                           std::uint64_t spent_atoms) {
    Transaction tx = VOVE_TRY(build_funded_tx(std::move(markers), source, spent_atoms));
    VOVE_CHECK(validate_yov_tx_in_context(tx, chain.state, chain.features, next_height(chain.state),
                                          config));
    return tx;
}

}  // namespace

bool yov_active_for_next_block(const Config& config, const ChainState& chain) {
    const std::uint64_t next = std::max<std::uint64_t>(chain.blocks.size(), 1);
    return config.yov.enabled && config.features.yov_native_coin_enabled &&
           next >= config.yov.activation_height;
}

Result<FundingSource> select_yov_source_address(const WalletFile& wallet, const LoadedChain& chain,
                                                const Config& config, u128 yov_units,
                                                std::uint64_t zav_atoms) {
    // One pending view for every key: the mempool is replayed once, not per key.
    std::optional<YovPendingBalances> balances;
    std::optional<Address> first_with_yov;
    for (const WalletKey& key : wallet_keys_by_preference(wallet)) {
        const Address address = VOVE_TRY(parse_address(key.address));
        if (address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
        if (!balances)
            balances.emplace(VOVE_TRY(YovPendingBalances::build(config, chain.state, chain.features)));
        if (balances->balance(format_address(address)) < yov_units) continue;
        const Bytes script = build_p2pkh_script(address);
        auto coins = select_spendable_coins(wallet.keys, chain.state, config.consensus.coinbase_maturity,
                                            zav_atoms, std::span<const std::uint8_t>(script));
        if (coins) return FundingSource{address, std::move(*coins)};
        if (!first_with_yov) first_with_yov = address;
    }
    if (!first_with_yov) return fail("insufficient YOV balance on any local wallet address");
    const std::string named = format_address(*first_with_yov);
    return fail(cat("YOV balance exists at ", named,
                    ", but that same source address has no spendable ZAV dust for the on-chain "
                    "marker/authorization; send a tiny ZAV amount to ",
                    named, " and retry"));
}

Result<Transaction> build_yov_transfer_tx(const WalletFile& wallet, const LoadedChain& chain,
                                          const Config& config, const Address& recipient,
                                          u128 amount_units, std::uint64_t fee_atoms,
                                          u128 fee_units, std::string_view fee_asset_text) {
    VOVE_CHECK(check_yov_active(config, chain.state));
    if (recipient.prefix != config.network.address_prefix) return fail("recipient network mismatch");
    if (amount_units == 0) return fail("YOV amount must be non-zero");
    const auto asset = fee_asset_of(fee_asset_text);
    if (!asset) return fail("YOV fee asset must be ZAV or YOV");
    const bool in_yov = *asset == "YOV";
    const auto [source, zav] =
        VOVE_TRY(fund_yov_record(wallet, chain, config, amount_units, in_yov, fee_units,
                                 config.yov.marker_output_atoms, fee_atoms, "YOV amount overflow"));
    const std::string record = VOVE_TRY(format_yov_transfer_marker(
        config, source.address, recipient, amount_units, in_yov ? fee_units : 0, *asset));
    VOVE_CHECK(check_marker_atoms(config));
    return finish(chain, config, {marker_output(config, record)}, source, zav);
}

Result<Transaction> build_yov_multi_send_tx(const WalletFile& wallet, const LoadedChain& chain,
                                            const Config& config,
                                            std::span<const YovSendEntry> entries,
                                            std::uint64_t fee_atoms, u128 fee_units,
                                            std::string_view fee_asset_text) {
    VOVE_CHECK(check_yov_active(config, chain.state));
    if (entries.empty()) return fail("YOV multi-send requires at least one recipient");
    if (entries.size() > kMaxYovMultiSendEntries)
        return fail(cat("YOV multi-send supports at most ", kMaxYovMultiSendEntries, " entries"));
    const auto asset = fee_asset_of(fee_asset_text);
    if (!asset) return fail("YOV fee asset must be ZAV or YOV");
    const bool in_yov = *asset == "YOV";
    u128 sum = 0;
    for (const YovSendEntry& entry : entries) {
        if (entry.recipient.prefix != config.network.address_prefix)
            return fail("recipient network mismatch");
        if (entry.amount_units == 0) return fail("YOV multi-send amount must be non-zero");
        if (sum > kU128Max - entry.amount_units) return fail("YOV multi-send amount overflow");
        sum += entry.amount_units;
    }
    if (in_yov && sum > kU128Max - fee_units) return fail("YOV multi-send fee overflow");
    const u128 marker_atoms = static_cast<u128>(config.yov.marker_output_atoms) * entries.size();
    if (marker_atoms > kU64Max) return fail("YOV marker atoms overflow");
    const auto [source, zav] = VOVE_TRY(
        fund_yov_record(wallet, chain, config, sum, in_yov, fee_units,
                        static_cast<std::uint64_t>(marker_atoms), fee_atoms, "YOV multi-send fee overflow"));

    // The entries' fees add up to the fee exactly: the remainder goes one
    // unit each to the first entries.
    const u128 n = entries.size();
    const u128 share = in_yov ? fee_units / n : 0;
    const u128 extra = in_yov ? fee_units % n : 0;
    std::vector<TxOut> markers;
    markers.reserve(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const u128 entry_fee = share + (i < extra ? 1 : 0);
        const std::string record = VOVE_TRY(format_yov_transfer_marker(
            config, source.address, entries[i].recipient, entries[i].amount_units, entry_fee, *asset));
        VOVE_CHECK(check_marker_atoms(config));
        markers.push_back(marker_output(config, record));
    }
    return finish(chain, config, std::move(markers), source, zav);
}

Result<Transaction> build_yov_conversion_tx(const WalletFile& wallet, const LoadedChain& chain,
                                            const Config& config, std::string_view bridge_text,
                                            u128 amount_units, std::uint64_t fee_atoms,
                                            u128 fee_units, std::string_view fee_asset_text) {
    VOVE_CHECK(check_yov_active(config, chain.state));
    const std::uint32_t next = next_height(chain.state);
    // The bridge closed on the main network after block 10719.
    if (next < config.yov.conversion_activation_height ||
        (config.is_mainnet() && next > 10719))
        return fail("YOV Coin -> Token conversion is disabled until the Enjin bridge is live");
    const std::string bridge = VOVE_TRY(validate_bridge_address(bridge_text));
    const auto asset = fee_asset_of(fee_asset_text);
    if (!asset) return fail("YOV conversion fee asset must be ZAV or YOV");
    const bool in_yov = *asset == "YOV";
    const auto [source, zav] = VOVE_TRY(
        fund_yov_record(wallet, chain, config, amount_units, in_yov, fee_units,
                        config.yov.marker_output_atoms, fee_atoms, "YOV conversion amount overflow"));
    if (source.address.prefix != config.network.address_prefix)
        return fail("YOV conversion source address network mismatch");
    if (amount_units == 0) return fail("YOV conversion amount must be non-zero");
    if (amount_units > kYovTotalSupplyUnits) return fail("YOV conversion amount exceeds supply");
    if (amount_units % kYovUnitsPerYov != 0)
        return fail("YOV Token conversion requires whole YOV because YOV Token has no decimals");
    if (in_yov && !config.yov.allow_fee_in_yov)
        return fail("YOV fee payment is disabled on this network");
    const std::string record = cat("YOV1|convert-token|", format_address(source.address), "|", bridge,
                                   "|", amount_units, "|", in_yov ? fee_units : u128{0}, "|", *asset);
    VOVE_CHECK(check_marker_atoms(config));
    return finish(chain, config, {marker_output(config, record)}, source, zav);
}

}  // namespace vove
