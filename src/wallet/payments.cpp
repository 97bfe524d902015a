#include "wallet/payments.h"

#include <limits>

#include "config/config.h"
#include "ledger/amount.h"
#include "wallet/signing.h"

namespace vove {

Status append_change_output_to(std::vector<TxOut>& outputs, const Address& owner,
                               std::uint64_t change) {
    if (change == 0) return {};
    if (change > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    outputs.push_back(TxOut{change, build_p2pkh_script(owner)});
    return {};
}

Status append_change_output(std::vector<TxOut>& outputs, const WalletFile& wallet,
                            const Config& config, std::uint64_t change) {
    if (change == 0) return {};
    const WalletKey* key = default_wallet_key(wallet);
    if (key == nullptr) return fail("wallet empty");
    const Address address = VOVE_TRY(parse_address(key->address));
    if (address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    return append_change_output_to(outputs, address, change);
}

namespace {

// The outputs as given, one input per selected coin, every input signed.
Result<Transaction> sign_with_selection(std::vector<TxOut> outputs, const CoinSelection& selection) {
    Transaction tx;
    tx.version = 1;
    tx.inputs = inputs_from_selected_coins(selection.coins);
    tx.outputs = std::move(outputs);
    tx.locktime = 0;
    return sign_transaction_inputs(std::move(tx), selection.coins);
}

}  // namespace

Result<Transaction> build_signed_tx(std::vector<TxOut> outputs, const CoinSelection& selection,
                                    const Address& change_to, std::uint64_t spent_atoms) {
    VOVE_CHECK(append_change_output_to(outputs, change_to, selection.total_atoms - spent_atoms));
    return sign_with_selection(std::move(outputs), selection);
}

Result<Transaction> build_payment_tx(const WalletFile& wallet, const Config& config,
                                     std::vector<TxOut> payments, const CoinSelection& selection,
                                     std::uint64_t spent_atoms) {
    // The selection reached spent_atoms, so the change cannot underflow.
    VOVE_CHECK(append_change_output(payments, wallet, config, selection.total_atoms - spent_atoms));
    return sign_with_selection(std::move(payments), selection);
}

Result<Transaction> build_multi_send_tx(const WalletFile& wallet, const ChainState& state,
                                        const Config& config,
                                        std::span<const MultiSendEntry> entries,
                                        std::uint64_t fee_atoms) {
    if (entries.empty()) return fail("multi-send requires at least one recipient");
    if (entries.size() > kMaxMultiSendEntries)
        return fail(cat("multi-send supports at most ", kMaxMultiSendEntries, " entries"));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    std::vector<TxOut> payments;
    payments.reserve(entries.size() + 1);
    for (const MultiSendEntry& entry : entries) {
        if (entry.recipient.prefix != config.network.address_prefix)
            return fail("recipient network mismatch");
        if (entry.amount_atoms == 0) return fail("multi-send amount must be non-zero");
        if (sum > kMax - entry.amount_atoms) return fail("multi-send amount overflow");
        sum += entry.amount_atoms;
        payments.push_back(TxOut{entry.amount_atoms, build_p2pkh_script(entry.recipient)});
    }
    if (sum > kMax - fee_atoms) return fail("multi-send target overflow");
    const std::uint64_t target = sum + fee_atoms;
    const CoinSelection selection = VOVE_TRY(
        select_spendable_coins(wallet.keys, state, config.consensus.coinbase_maturity, target));
    return build_payment_tx(wallet, config, std::move(payments), selection, target);
}

Result<std::vector<ResolvedEntryText>> parse_multi_send_entries(
    std::string_view text, const std::function<Result<Address>(std::string_view)>& resolve) {
    std::vector<ResolvedEntryText> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view entry = text.substr(start, comma - start);
        start = comma + 1;
        if (is_all_ws(entry)) continue;
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            return fail("multi-send entry must be address_or_zns:amount");
        Address recipient = VOVE_TRY(resolve(trim_ws(entry.substr(0, colon))));
        entries.push_back(
            ResolvedEntryText{std::move(recipient), std::string(trim_ws(entry.substr(colon + 1)))});
    }
    return entries;
}

}  // namespace vove
