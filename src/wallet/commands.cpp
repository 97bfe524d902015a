#include "wallet/commands.h"

#include <iostream>
#include <limits>

#include "assets/yov_amount.h"
#include "assets/yov_balance.h"
#include "config/config.h"
#include "extensions/zns_resolve.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "util/json_writer.h"
#include "util/left_to_exit.h"
#include "util/text.h"
#include "wallet/coins.h"
#include "wallet/outbox.h"
#include "wallet/payments.h"
#include "wallet/wallet_file.h"
#include "wallet/yov_transfer.h"

namespace vove {
namespace {

constexpr std::uint64_t kPreSendBudgetMs = 8'000;
constexpr std::uint64_t kPostSendBudgetMs = 6'000;

Status check_money_figure(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return {};
}

}  // namespace

Result<Hash32> admit_and_save(const Config& config, StoredChain& stored, const Transaction& tx) {
    Hash32 txid{};
    VOVE_CHECK(update_chain(config, stored, [&](LoadedChain& current) -> Status {
        txid = VOVE_TRY(accept_to_mempool(current, tx, config));
        return {};
    }));
    return txid;
}

Result<SubmittedTx> submit_wallet_tx(const Config& config, const NodeServices& node,
                                     StoredChain& stored, const Transaction& tx,
                                     std::string_view label) {
    SubmittedTx sent;
    sent.txid = VOVE_TRY(admit_and_save(config, stored, tx));
    const ChainState& chain = stored.loaded.state;
    sent.local_mempool = chain.mempool.size();
    sent.relayed = record_and_relay_pending_tx(config, node, chain.blocks.size(), tx, sent.txid, label);
    return sent;
}

Status cmd_wallet_new(const Config& config) {
    const ChainState chain = VOVE_TRY(open_chain_state(config, feature_hooks())).state;
    const std::uint32_t height = chain_tip_height(chain);
    // Load, create and save under one data-directory lock, so a key made by
    // another process at the same moment is never lost.
    const WalletKey key = VOVE_TRY(create_and_store_wallet_key(config, "default", height));
    std::cout << "address: " << key.address << '\n'
              << "public_key: " << key.public_key_hex << '\n'
              << "secret_key_hex: " << key.secret_key_hex << '\n';
    std::cout.flush();
    std::cerr << "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n";
    return {};
}

Status cmd_wallet_list(const Config& config) {
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    if (wallet.keys.empty()) {
        std::cout << "wallet empty; run wallet-new\n";
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < wallet.keys.size(); ++i) {
        const WalletKey& key = wallet.keys[i];
        const bool is_default = wallet.default_index && *wallet.default_index == i;
        out += cat(is_default ? '*' : ' ', ' ', key.address, " label=", key.label,
                   " created_height=", key.created_height, '\n');
    }
    std::cout << out;
    return {};
}

Status cmd_wallet_address(const Config& config) {
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    if (wallet.default_index && *wallet.default_index < wallet.keys.size()) {
        std::cout << wallet.keys[*wallet.default_index].address << '\n';
    } else {
        std::cout << "wallet empty; run wallet-new\n";
    }
    return {};
}

Status cmd_balance(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state_for_reading(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const ChainState& chain = loaded.state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const std::uint32_t maturity = config.consensus.coinbase_maturity;
    const std::uint64_t spendable = VOVE_TRY(wallet_balance(wallet.keys, chain, maturity, false));
    const std::uint64_t total = VOVE_TRY(wallet_balance(wallet.keys, chain, maturity, true));
    VOVE_CHECK(check_money_figure(spendable));
    std::cout << "spendable: " << format_coin_amount(spendable) << " ZAV\n";
    const std::uint64_t immature = total > spendable ? total - spendable : 0;
    VOVE_CHECK(check_money_figure(immature));
    std::cout << "immature:  " << format_coin_amount(immature) << " ZAV\n";
    VOVE_CHECK(check_money_figure(total));
    std::cout << "total:     " << format_coin_amount(total) << " ZAV\n";
    if (const WalletKey* key = default_wallet_key(wallet)) {
        const u128 yov =
            VOVE_TRY(yov_balance_with_mempool(config, chain, loaded.features, key->address));
        std::cout << "yov:       " << format_yov_amount(yov) << " YOV\n";
    }
    return {};
}

Status cmd_send(const Config& config, const NodeServices& node, const std::string& recipient_text,
                const std::string& amount_text, const std::string& fee_text) {
    catch_up_with_warning(config, node, kPreSendBudgetMs, "pre-send");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const ChainState& chain = stored.loaded.state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const Address recipient = VOVE_TRY(resolve_recipient(config, stored.loaded.features, recipient_text));
    const std::uint64_t amount = VOVE_TRY(parse_coin_amount(amount_text));
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    if (recipient.prefix != config.network.address_prefix) return fail("recipient network mismatch");
    if (amount > std::numeric_limits<std::uint64_t>::max() - fee) return fail("amount overflow");
    const std::uint64_t target = amount + fee;
    VOVE_CHECK(check_money_figure(target));
    const CoinSelection selection = VOVE_TRY(
        select_spendable_coins(wallet.keys, chain, config.consensus.coinbase_maturity, target));
    std::vector<TxOut> payments{TxOut{amount, build_p2pkh_script(recipient)}};
    const Transaction tx =
        VOVE_TRY(build_payment_tx(wallet, config, std::move(payments), selection, target));
    const Hash32 txid = VOVE_TRY(admit_and_save(config, stored, tx));
    const std::uint64_t relayed =
        record_and_relay_pending_tx(config, node, chain.blocks.size(), tx, txid, "cli-send-zav");
    std::cout << "txid: " << hash_to_hex(txid) << '\n'
              << "local_mempooltx: " << chain.mempool.size() << '\n'
              << "relayed_to_peers: " << relayed << '\n';
    std::cout.flush();
    if (relayed == 0) {
        std::cerr << "WARNING: transaction is only in this local mempool/outbox until a peer is "
                     "reachable or this node mines a block.\n";
    }
    catch_up_with_warning(config, node, kPostSendBudgetMs, "post-send");
    return {};
}

Status cmd_send_multi(const Config& config, const NodeServices& node, const std::string& asset_text,
                      const std::string& entries_text, const std::string& fee_text,
                      const std::string& fee_asset_text) {
    catch_up_with_warning(config, node, kPreSendBudgetMs, "pre-multi-send");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const ChainState& chain = stored.loaded.state;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const std::string asset = to_ascii_upper(trim_ws(asset_text));
    const auto resolve = [&](std::string_view text) { return resolve_recipient(config, stored.loaded.features, text); };
    const std::vector<ResolvedEntryText> entries =
        VOVE_TRY(parse_multi_send_entries(entries_text, resolve));
    if (entries.empty()) return fail("multi-send needs at least one entry");
    if (entries.size() > kMaxMultiSendEntries)
        return fail(cat("multi-send supports at most ", kMaxMultiSendEntries, " entries"));
    if (asset != "ZAV" && asset != "YOV") return fail("asset must be ZAV or YOV");

    Transaction tx;
    if (asset == "ZAV") {
        std::vector<MultiSendEntry> zav_entries;
        zav_entries.reserve(entries.size());
        for (const ResolvedEntryText& e : entries)
            zav_entries.push_back(MultiSendEntry{e.recipient, VOVE_TRY(parse_coin_amount(e.amount))});
        const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
        tx = VOVE_TRY(build_multi_send_tx(wallet, chain, config, zav_entries, fee));
    } else {
        std::vector<YovSendEntry> yov_entries;
        yov_entries.reserve(entries.size());
        for (const ResolvedEntryText& e : entries)
            yov_entries.push_back(YovSendEntry{e.recipient, VOVE_TRY(parse_yov_amount(e.amount))});
        const std::string fee_asset = to_ascii_upper(trim_ws(fee_asset_text));
        if (fee_asset == "ZAV") {
            const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
            tx = VOVE_TRY(build_yov_multi_send_tx(wallet, stored.loaded, config, yov_entries, fee, 0, fee_asset));
        } else {
            const u128 fee = VOVE_TRY(parse_yov_amount(fee_text));
            tx = VOVE_TRY(build_yov_multi_send_tx(wallet, stored.loaded, config, yov_entries, 0, fee, fee_asset));
        }
    }
    const Hash32 txid = VOVE_TRY(admit_and_save(config, stored, tx));
    const std::uint64_t relayed = record_and_relay_pending_tx(
        config, node, chain.blocks.size(), tx, txid,
        asset == "YOV" ? "cli-multi-send-yov" : "cli-multi-send-zav");

    // Keys in ascending byte order.
    JsonWriter w(JsonStyle::pretty);
    w.begin_object();
    w.key("asset");
    w.string(asset);
    w.key("entries");
    w.number(entries.size());
    w.key("local_mempooltx");
    w.number(chain.mempool.size());
    w.key("relayed_to_peers");
    w.number(relayed);
    w.key("txid");
    w.hash(txid);
    w.end_object();
    std::cout << w.view() << '\n';
    return {};
}

}  // namespace vove
