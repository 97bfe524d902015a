#include "assets/commands/sale_commands.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/commands/commands.h"
#include "assets/hooks.h"
#include "assets/yov_amount.h"
#include "assets/yov_sale.h"
#include "assets/yov_units.h"
#include "config/config.h"
#include "config/fork_heights.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "wallet/commands.h"
#include "wallet/funding.h"
#include "wallet/yov_transfer.h"

namespace vove {
namespace {

constexpr std::uint64_t kPreCommandBudgetMs = 8'000;

std::uint32_t next_height(const ChainState& chain) {
    return static_cast<std::uint32_t>(chain.blocks.size());
}

Status check_money(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return {};
}

TxOut record_output(std::uint64_t atoms, const std::string& record) {
    return TxOut{atoms, Bytes(record.begin(), record.end())};
}

Status check_infusion_active(const Config& config, const ChainState& chain) {
    if (!is_infusion_active(config, next_height(chain))) {
        return fail(cat("ZAV/YOV infusion activates at block #", fork_heights(config).infusion));
    }
    return {};
}

// The infusion or melt record in output 0, change, signatures, then the
// mempool's infusion rule at the next height.
Result<Transaction> finish_infusion_tx(const LoadedChain& chain, const Config& config,
                                       const std::string& record, const FundingSource& source,
                                       std::uint64_t spent_atoms) {
    VOVE_CHECK(check_money(config.yov.marker_output_atoms));
    Transaction tx = VOVE_TRY(build_funded_tx({record_output(config.yov.marker_output_atoms, record)},
                                              source, spent_atoms));
    VOVE_CHECK(validate_infusion_tx_in_context(tx, chain.state, chain.features,
                                               next_height(chain.state), config));
    return tx;
}

}  // namespace

Result<Transaction> build_yov_sale_buy_tx(const WalletFile& wallet, const LoadedChain& chain,
                                          const Config& config, std::uint32_t listing,
                                          u128 amount_units, std::uint64_t fee_atoms) {
    const std::uint32_t next = std::max<std::uint32_t>(next_height(chain.state), 1);
    if (!is_sale_active(config, next))
        return fail(cat("YOV public sale activates at block #", config.yov_swap.activation_height));
    if (amount_units > kSaleBuyMaxUnits)
        return fail("HF106 safety policy: split YOV buys into <= 50,000 YOV per transaction");
    const std::uint64_t price = VOVE_TRY(yov_sale_price(config, listing, amount_units));
    if (config.yov_swap.protocol_fee_bps != 10) return fail("YOV swap protocol fee must be 10 bps");
    const std::uint64_t fee_half = sale_fee_half(price);
    const Address protocol = VOVE_TRY(parse_address(config.yov.protocol_address));
    if (protocol.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    std::uint64_t protocol_payment = 0;
    if (__builtin_add_overflow(price, fee_half, &protocol_payment))
        return fail("YOV sale protocol payment overflow");
    std::uint64_t target = 0;
    if (__builtin_add_overflow(protocol_payment, config.yov_swap.marker_output_atoms, &target) ||
        __builtin_add_overflow(target, fee_half, &target) ||
        __builtin_add_overflow(target, fee_atoms, &target))
        return fail("YOV sale target overflow");
    const FundingSource buyer = VOVE_TRY(fund_from_single_address(wallet, chain.state, config, target));
    if (buyer.address.prefix != config.network.address_prefix)
        return fail("YOV sale buyer network mismatch");
    const std::string record = cat("YOVSWAP1|sale-buy|v1|", format_address(buyer.address), "|",
                                   listing, "|", amount_units, "|", price, "|", fee_half);
    VOVE_CHECK(check_money(protocol_payment));
    VOVE_CHECK(check_money(config.yov_swap.marker_output_atoms));
    std::vector<TxOut> outputs{TxOut{protocol_payment, build_p2pkh_script(protocol)},
                               record_output(config.yov_swap.marker_output_atoms, record)};
    Transaction tx = VOVE_TRY(build_funded_tx(std::move(outputs), buyer, target));
    VOVE_CHECK(validate_yov_sale_buy_in_context(tx, chain.state, chain.features,
                                                next_height(chain.state), config));
    return tx;
}

Result<u128> melt_expected_payout(const Config& config, const FeatureState& features,
                                  std::uint64_t amount_atoms) {
    const InfusionState state = VOVE_TRY(replay_infusion_state(config, features));
    if (amount_atoms == 0) return fail("ZAV melt amount must be non-zero");
    u128 payout = 0;
    if (__builtin_mul_overflow(static_cast<u128>(amount_atoms), state.units_per_zav_atom, &payout))
        return fail("ZAV melt payout overflow");
    return payout;
}

Result<Transaction> build_zav_melt_tx(const WalletFile& wallet, const LoadedChain& chain,
                                      const Config& config, std::uint64_t amount_atoms,
                                      u128 min_units, std::uint64_t fee_atoms) {
    VOVE_CHECK(check_infusion_active(config, chain.state));
    const u128 payout = VOVE_TRY(melt_expected_payout(config, chain.features, amount_atoms));
    if (payout < min_units) return fail("ZAV melt payout is below minimum YOV units");
    std::uint64_t target = 0;
    if (__builtin_add_overflow(amount_atoms, config.yov.marker_output_atoms, &target) ||
        __builtin_add_overflow(target, fee_atoms, &target))
        return fail("ZAV melt target overflow");
    const FundingSource melter = VOVE_TRY(fund_from_single_address(wallet, chain.state, config, target));
    if (melter.address.prefix != config.network.address_prefix)
        return fail("ZAV melt source address network mismatch");
    if (amount_atoms > MAX_MONEY) return fail("ZAV melt amount exceeds ZAV max supply");
    // The melted atoms go to no output: the block's fee rule counts them burned.
    return finish_infusion_tx(chain, config,
                              cat("ZAVYOV1|melt-zav|v1|", format_address(melter.address), "|",
                                  amount_atoms, "|", min_units),
                              melter, target);
}

Result<Transaction> build_yov_infuse_tx(const WalletFile& wallet, const LoadedChain& chain,
                                        const Config& config, u128 amount_units,
                                        std::uint64_t fee_atoms) {
    VOVE_CHECK(check_infusion_active(config, chain.state));
    const InfusionState state = VOVE_TRY(replay_infusion_state(config, chain.features));
    if (amount_units == 0) return fail("YOV->ZAV infusion amount must be non-zero");
    if (state.true_max_zav_atoms == 0) return fail("cannot infuse YOV after all ZAV has been melted");
    const u128 step = state.true_max_zav_atoms;
    if (amount_units % step != 0)
        return fail(cat("YOV->ZAV infusion amount must be a multiple of ", state.true_max_zav_atoms,
                        " YOV units (", format_yov_amount(step),
                        ") so every ZAV atom receives an exact increment"));
    std::uint64_t zav_needed = 0;
    if (__builtin_add_overflow(fee_atoms, config.yov.marker_output_atoms, &zav_needed))
        return fail("ZAV infusion fee overflow");
    const FundingSource source =
        VOVE_TRY(select_yov_source_address(wallet, chain, config, amount_units, zav_needed));
    if (source.address.prefix != config.network.address_prefix)
        return fail("YOV->ZAV infusion source address network mismatch");
    if (amount_units > kYovTotalSupplyUnits) return fail("YOV->ZAV infusion amount exceeds YOV supply");
    return finish_infusion_tx(
        chain, config, cat("ZAVYOV1|infuse-yov|v1|", format_address(source.address), "|", amount_units),
        source, zav_needed);
}

Status cmd_buy_yov(const Config& config, const NodeServices& node, const std::string& listing_text,
                   const std::string& amount_text, const std::string& fee_text) {
    catch_up_with_warning(config, node, kPreCommandBudgetMs, "pre-buy-yov");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const auto listing = VOVE_TRY(parse_unsigned<std::uint32_t>(trim_ws(listing_text)));
    const u128 amount = VOVE_TRY(parse_yov_amount(trim_ws(amount_text)));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(trim_ws(fee_text)));
    const Transaction tx =
        VOVE_TRY(build_yov_sale_buy_tx(wallet, stored.loaded, config, listing, amount, fee));
    const SubmittedTx sent = VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-buy-yov"));
    return print_json({{"amount_yov", format_yov_amount(amount)},
                       {"listing_id", listing},
                       {"local_mempooltx", sent.local_mempool},
                       {"relayed_to_peers", sent.relayed},
                       {"txid", hash_to_hex(sent.txid)}});
}

Status cmd_yov_sale_list(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    const YovSaleState sold =
        VOVE_TRY(yov_sale_state_with_mempool(config, chain, loaded.features, std::nullopt));
    const u128 total = VOVE_TRY(parse_yov_units(config.yov_swap.sale_total_units));
    const u128 batch = VOVE_TRY(parse_yov_units(config.yov_swap.sale_batch_units));
    if (batch == 0) return fail("YOV sale batch size is zero");
    const u128 count = total / batch + (total % batch != 0 ? 1 : 0);
    if (count > std::numeric_limits<std::uint32_t>::max()) return fail("too many YOV sale batches");
    const std::uint32_t next = std::max<std::uint32_t>(next_height(chain), 1);
    nlohmann::json listings = nlohmann::json::array();
    for (std::uint32_t id = 0; id < static_cast<std::uint32_t>(count); ++id) {
        const u128 size = VOVE_TRY(yov_listing_size(config, id, next));
        const std::uint64_t price = VOVE_TRY(yov_listing_price(config, id));
        const auto it = sold.find(id);
        const u128 taken = std::min(it == sold.end() ? u128{0} : it->second, size);
        listings.push_back({{"listing_id", id},
                            {"price_zav_per_yov", amount_to_display_string(price)},
                            {"remaining_yov", format_yov_amount(size - taken)},
                            {"sold_yov", format_yov_amount(taken)},
                            {"total_yov", format_yov_amount(size)}});
    }
    return print_json({{"activation_height", config.yov_swap.activation_height},
                       {"active", is_sale_active(config, next)},
                       {"height", chain_tip_height(chain)},
                       {"listings", std::move(listings)}});
}

Status cmd_melt_zav_for_yov(const Config& config, const NodeServices& node,
                            const std::string& amount_text, const std::string& fee_text,
                            const std::optional<std::string>& min_text) {
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const std::uint64_t amount = VOVE_TRY(parse_coin_amount(trim_ws(amount_text)));
    const u128 expected = VOVE_TRY(melt_expected_payout(config, stored.loaded.features, amount));
    const u128 min_units = min_text ? VOVE_TRY(parse_yov_amount(trim_ws(*min_text))) : expected;
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(trim_ws(fee_text)));
    const Transaction tx =
        VOVE_TRY(build_zav_melt_tx(wallet, stored.loaded, config, amount, min_units, fee));
    const SubmittedTx sent = VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-melt-zav-yov"));
    return print_json({{"expected_yov", format_yov_amount(expected)},
                       {"local_mempooltx", sent.local_mempool},
                       {"melt_zav", format_coin_amount(amount)},
                       {"min_yov", format_yov_amount(min_units)},
                       {"relayed_to_peers", sent.relayed},
                       {"txid", hash_to_hex(sent.txid)}});
}

Status cmd_infuse_yov_into_zav(const Config& config, const NodeServices& node,
                               const std::string& amount_text, const std::string& fee_text) {
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const u128 amount = VOVE_TRY(parse_yov_amount(trim_ws(amount_text)));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(trim_ws(fee_text)));
    const Transaction tx = VOVE_TRY(build_yov_infuse_tx(wallet, stored.loaded, config, amount, fee));
    const SubmittedTx sent =
        VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-infuse-yov-zav"));
    return print_json({{"amount_yov", format_yov_amount(amount)},
                       {"local_mempooltx", sent.local_mempool},
                       {"relayed_to_peers", sent.relayed},
                       {"txid", hash_to_hex(sent.txid)}});
}

Result<nlohmann::json> infusion_report(const Config& config, const InfusionState& state,
                                       std::uint32_t tip) {
    const bool mainnet = config.is_mainnet();
    if (state.melted_zav_atoms > MAX_MONEY || state.true_max_zav_atoms > MAX_MONEY)
        return fail("amount exceeds MAX_MONEY");
    const bool active_next = mainnet && config.yov.enabled &&
                             config.features.yov_native_coin_enabled &&
                             tip >= kMainnetForkHeights.infusion - 1;
    return nlohmann::json{
        {"activation_height", fork_heights(config).infusion},
        {"active_infused_yov", format_yov_amount(state.active_infused_yov_units)},
        {"active_infused_yov_units", format_u128(state.active_infused_yov_units)},
        {"active_next_block", active_next},
        {"bootstrap_yov", format_yov_amount(state.bootstrap_units)},
        {"height", tip},
        {"lifetime_infused_yov", format_yov_amount(state.lifetime_infused_yov_units)},
        {"lifetime_infused_yov_units", format_u128(state.lifetime_infused_yov_units)},
        {"melted_zav", format_coin_amount(state.melted_zav_atoms)},
        {"melted_zav_atoms", state.melted_zav_atoms},
        {"minimum_infuse_step_yov", format_yov_amount(state.true_max_zav_atoms)},
        {"minimum_infuse_step_yov_units", format_u128(state.true_max_zav_atoms)},
        {"reserved_sale_batches", kSaleReserveListings},
        {"sale_reserve_lock_height", fork_heights(config).sale_reserve_lock},
        {"true_max_zav", format_coin_amount(state.true_max_zav_atoms)},
        {"true_max_zav_atoms", state.true_max_zav_atoms},
        {"units_per_zav_atom", format_u128(state.units_per_zav_atom)},
        {"yov_per_zav", cat(format_yov_amount(units_per_whole_zav(state)), " YOV/ZAV")},
    };
}

Status cmd_infusion_status(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const InfusionState state = VOVE_TRY(replay_infusion_state(config, loaded.features));
    return print_json(VOVE_TRY(infusion_report(config, state, chain_tip_height(loaded.state))));
}

}  // namespace vove
