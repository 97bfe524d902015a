#pragma once
// ZAV payment transactions built from the wallet: payment outputs in order,
// then at most one change output to the default key; version 1, locktime 0,
// one input per selected coin.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "util/error.h"
#include "wallet/coins.h"
#include "wallet/wallet_file.h"

namespace vove {

struct MultiSendEntry {
    Address recipient;
    std::uint64_t amount_atoms = 0;
    bool operator==(const MultiSendEntry&) const = default;
};

inline constexpr std::size_t kMaxMultiSendEntries = 256;

// Appends the change output to `owner` when `change` is above 0 ("amount
// exceeds MAX_MONEY" above the money limit).
Status append_change_output_to(std::vector<TxOut>& outputs, const Address& owner,
                               std::uint64_t change);

// `outputs`, then the change (the selection's total less `spent_atoms`,
// which the selection reached) to `change_to`; inputs from the selection in
// order, version 1, locktime 0, every input signed.
Result<Transaction> build_signed_tx(std::vector<TxOut> outputs, const CoinSelection& selection,
                                    const Address& change_to, std::uint64_t spent_atoms);

// Appends the change output when `change` is above 0. Errors: "wallet empty"
// (no usable default key), parse_address's, "address prefix mismatch",
// "amount exceeds MAX_MONEY".
Status append_change_output(std::vector<TxOut>& outputs, const WalletFile& wallet,
                            const Config& config, std::uint64_t change);

// Payment outputs plus change, inputs from the selection, signed.
Result<Transaction> build_payment_tx(const WalletFile& wallet, const Config& config,
                                     std::vector<TxOut> payments, const CoinSelection& selection,
                                     std::uint64_t spent_atoms);

// The signed ZAV multi-send. Errors in order: "multi-send requires at least
// one recipient", "multi-send supports at most {} entries", per entry
// "recipient network mismatch" / "multi-send amount must be non-zero" /
// "multi-send amount overflow", "multi-send target overflow", then those of
// selection, change and signing.
Result<Transaction> build_multi_send_tx(const WalletFile& wallet, const ChainState& state,
                                        const Config& config,
                                        std::span<const MultiSendEntry> entries,
                                        std::uint64_t fee_atoms);

// One entry of a send-multi list: the resolved recipient and the trimmed
// amount text (parsed later, by the asset's rule).
struct ResolvedEntryText {
    Address recipient;
    std::string amount;
    bool operator==(const ResolvedEntryText&) const = default;
};

// Splits the list at "," (entries of white space only are skipped) and each
// entry at its first ":", resolving each trimmed recipient as it comes, in
// text order. "multi-send entry must be address_or_zns:amount" for an entry
// without ":"; the resolver's error for a recipient.
Result<std::vector<ResolvedEntryText>> parse_multi_send_entries(
    std::string_view text, const std::function<Result<Address>(std::string_view)>& resolve);

}  // namespace vove
