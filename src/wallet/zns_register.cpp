#include "wallet/zns_register.h"

#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "extensions/fee_rules.h"
#include "extensions/hooks.h"
#include "extensions/zns_name.h"
#include "extensions/zns_resolve.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/stored_chain.h"
#include "ledger/tx_checks.h"
#include "lib/features.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "wallet/coins.h"
#include "wallet/commands.h"
#include "wallet/outbox.h"
#include "wallet/signing.h"

namespace vove {
namespace {

Status check_money(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return {};
}

// The wallet's coins in the UTXO map's own order until they reach `needed`.
// Coins that a mempool transaction already spends are passed over: a second
// registration while the first waits takes other coins instead of being
// refused as a double spend.
Result<CoinSelection> select_registration_coins(const WalletFile& wallet, const ChainState& chain,
                                                std::uint32_t maturity, std::uint64_t needed) {
    const OutPointSet pending = pending_spent_outpoints(chain.mempool);
    const std::uint32_t tip = chain_tip_height(chain);
    const WalletKeyIndex owners(wallet.keys);
    CoinSelection selection;
    for (const auto& [outpoint, coin] : chain.utxos) {
        if (pending.contains(outpoint)) continue;
        if (!coin_is_mature(coin, tip, maturity)) continue;
        const WalletKey* key = VOVE_TRY(owners.find(coin.tx_out.script_pubkey));
        if (key == nullptr) continue;
        if (__builtin_add_overflow(selection.total_atoms, coin.tx_out.value, &selection.total_atoms))
            return fail("selection overflow");
        selection.coins.push_back(SelectedCoin{outpoint, coin.tx_out.value, coin.tx_out.script_pubkey,
                                               coin.height, coin.is_coinbase, *key});
        if (selection.total_atoms >= needed) return selection;
    }
    return fail("insufficient spendable balance for ZNS registration");
}

}  // namespace

Result<Transaction> build_zns_register_tx(const WalletFile& wallet, const LoadedChain& loaded,
                                          const Config& config, std::string_view name,
                                          const Address& target, std::uint64_t fee) {
    const auto& zns = config.zns;
    const ChainState& chain = loaded.state;
    if (!zns.enabled) return fail("ZNS is disabled on this network");
    const auto next = static_cast<std::uint32_t>(chain.blocks.size());
    if (next < zns.activation_height) return fail(cat("ZNS activates at block #", zns.activation_height));
    if (VOVE_TRY(lookup_zns_name(config, loaded.features, name)))
        return fail("ZNS name already registered");
    const std::string canonical = VOVE_TRY(validate_zns_name(name, zns.max_label_chars));
    if (target.prefix != config.network.address_prefix)
        return fail("ZNS target address network mismatch");
    const Address protocol =
        VOVE_TRY(parse_network_address(zns.protocol_address, config.network.address_prefix));

    const std::uint64_t price = VOVE_TRY(zns_price(zns, canonical));
    const std::uint64_t protocol_payment =
        next >= zns.miner_split_activation_height ? price / 2 : price;
    std::uint64_t needed = 0;
    if (__builtin_add_overflow(price, zns.marker_output_atoms, &needed) ||
        __builtin_add_overflow(needed, fee, &needed))
        return fail("ZNS payment overflow");
    const CoinSelection selection =
        VOVE_TRY(select_registration_coins(wallet, chain, config.consensus.coinbase_maturity, needed));

    Transaction tx;
    tx.version = 1;
    tx.inputs = inputs_from_selected_coins(selection.coins);
    VOVE_CHECK(check_money(protocol_payment));
    tx.outputs.push_back(TxOut{protocol_payment, build_p2pkh_script(protocol)});
    VOVE_CHECK(check_money(zns.marker_output_atoms));
    const std::string record = cat("ZNS1|", canonical, "|", format_address(target));
    tx.outputs.push_back(TxOut{zns.marker_output_atoms, Bytes(record.begin(), record.end())});
    if (const std::uint64_t change = selection.total_atoms - needed; change != 0) {
        const WalletKey* own = default_wallet_key(wallet);
        if (own == nullptr) return fail("wallet empty");
        const Address back = VOVE_TRY(parse_network_address(own->address, config.network.address_prefix));
        VOVE_CHECK(check_money(change));
        tx.outputs.push_back(TxOut{change, build_p2pkh_script(back)});
    }
    tx = VOVE_TRY(sign_transaction_inputs(std::move(tx), selection.coins));

    VOVE_CHECK(validate_zns_tx_in_context(tx, chain, loaded.features, next, config));
    const std::uint64_t fee_paid = VOVE_TRY(check_tx_inputs(tx, chain.utxos, next, config));
    const std::uint64_t split = VOVE_TRY(zns_miner_fee_split(config, tx.outputs, next));
    if (fee_paid < split)
        return fail(cat("ZNS miner split underpayment: required ", split, " atoms as block fee, got ",
                        fee_paid));
    return tx;
}

Status cmd_zns_register(const Config& config, const NodeServices& node, const std::string& name,
                        const std::optional<std::string>& target_address, const std::string& fee_text) {
    // The outcome of the catch-up is not this command's business.
    catch_up_in_silence(config, node);
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));

    Address target;
    if (target_address) {
        target = VOVE_TRY(parse_network_address(*target_address, config.network.address_prefix));
    } else {
        const WalletKey* key = default_wallet_key(wallet);
        if (key == nullptr) return fail("wallet empty; pass target-address or create a wallet key");
        target = VOVE_TRY(parse_network_address(key->address, config.network.address_prefix));
    }
    const std::string canonical = VOVE_TRY(validate_zns_name(name, config.zns.max_label_chars));
    const std::uint64_t price = VOVE_TRY(zns_price(config.zns, canonical));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    // Checked before anything is built, so a refusal never follows a saved
    // transaction.
    if (price > MAX_MONEY) return fail("amount exceeds MAX_MONEY");

    const Transaction tx =
        VOVE_TRY(build_zns_register_tx(wallet, stored.loaded, config, name, target, fee));
    const Hash32 txid = VOVE_TRY(admit_and_save(config, stored, tx));
    const ChainState& chain = stored.loaded.state;
    const std::uint64_t relayed =
        record_and_relay_pending_tx(config, node, chain.blocks.size(), tx, txid, "cli-zns-register");
    return print_json({{"local_mempooltx", chain.mempool.size()},
                       {"name", canonical},
                       {"price_zav", format_coin_amount(price)},
                       {"relayed_to_peers", relayed},
                       {"target_address", format_address(target)},
                       {"txid", hash_to_hex(txid)}});
}

}  // namespace vove
