#include "assets/commands/commands.h"

#include <iostream>

#include "assets/yov_amount.h"
#include "assets/yov_balance.h"
#include "config/config.h"
#include "extensions/zns_resolve.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "util/left_to_exit.h"
#include "wallet/commands.h"
#include "wallet/wallet_file.h"
#include "wallet/yov_transfer.h"

namespace vove {
namespace {

constexpr std::uint64_t kPreCommandBudgetMs = 8'000;

// The fee of a YOV command: atoms when the asset is exactly "ZAV" (after
// trimming and upper-casing), else YOV units, whatever the asset text (the
// builder refuses an unknown asset afterwards).
struct YovCommandFee {
    std::uint64_t atoms = 0;
    u128 units = 0;
};
Result<YovCommandFee> parse_yov_command_fee(std::string_view fee_text, std::string_view asset) {
    YovCommandFee fee;
    if (asset == "ZAV") fee.atoms = VOVE_TRY(parse_coin_amount(fee_text));
    else fee.units = VOVE_TRY(parse_yov_amount(fee_text));
    return fee;
}

}  // namespace

Status cmd_send_yov(const Config& config, const NodeServices& node, const std::string& recipient_text,
                    const std::string& amount_text, const std::string& fee_text,
                    const std::string& fee_asset_text) {
    catch_up_with_warning(config, node, kPreCommandBudgetMs, "pre-send");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const Address recipient =
        VOVE_TRY(resolve_recipient(config, stored.loaded.features, recipient_text));
    const std::string asset = to_ascii_upper(trim_ws(fee_asset_text));
    const u128 amount = VOVE_TRY(parse_yov_amount(amount_text));
    const YovCommandFee fee = VOVE_TRY(parse_yov_command_fee(fee_text, asset));
    const Transaction tx = VOVE_TRY(build_yov_transfer_tx(wallet, stored.loaded, config, recipient,
                                                          amount, fee.atoms, fee.units, asset));
    const SubmittedTx sent = VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-send-yov"));
    std::cout << "txid: " << hash_to_hex(sent.txid) << "\nasset: YOV\namount_yov: "
              << format_yov_amount(amount) << "\nfee_asset: " << asset
              << "\nlocal_mempooltx: " << sent.local_mempool
              << "\nrelayed_to_peers: " << sent.relayed << '\n';
    return {};
}

Status cmd_convert_yov_to_token(const Config& config, const NodeServices& node,
                                const std::string& bridge_text, const std::string& amount_text,
                                const std::string& fee_text, const std::string& fee_asset_text) {
    catch_up_with_warning(config, node, kPreCommandBudgetMs, "pre-conversion");
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    const std::string asset = to_ascii_upper(trim_ws(fee_asset_text));
    const u128 amount = VOVE_TRY(parse_yov_amount(amount_text));
    const YovCommandFee fee = VOVE_TRY(parse_yov_command_fee(fee_text, asset));
    const Transaction tx = VOVE_TRY(build_yov_conversion_tx(wallet, stored.loaded, config, bridge_text,
                                                            amount, fee.atoms, fee.units, asset));
    const SubmittedTx sent =
        VOVE_TRY(submit_wallet_tx(config, node, stored, tx, "cli-convert-yov-token"));
    std::cout << "txid: " << hash_to_hex(sent.txid)
              << "\ntype: YOV Coin -> YOV Token conversion\nmatrix_address: " << bridge_text
              << "\namount_yov: " << format_yov_amount(amount) << "\nfee_asset: " << asset
              << "\nlocal_mempooltx: " << sent.local_mempool
              << "\nrelayed_to_peers: " << sent.relayed << '\n';
    return {};
}

Status cmd_yov_balance(const Config& config, const std::optional<std::string>& address_arg) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    std::string address;
    if (address_arg) {
        address = *address_arg;
    } else if (const WalletKey* key = default_wallet_key(wallet)) {
        address = key->address;
    } else {
        return fail("usage: yov-balance [address]");
    }
    // Read under the text exactly as given: the ledger's keys are the
    // records' canonical texts, so another spelling of the address reads 0.
    const u128 units = VOVE_TRY(yov_balance_with_mempool(config, loaded.state, loaded.features, address));
    std::cout << "address: " << address << "\nyov_units: " << format_u128(units)
              << "\nyov: " << format_yov_amount(units) << " YOV\n";
    return {};
}

}  // namespace vove
