#pragma once
// Transactions funded by one wallet address alone. A record that acts for an
// address (a YOV source, a sale buyer, a melter) is authorised by an input
// that spends a coin of that address, so every coin such a transaction
// spends, and its change, belong to that one address.

#include <cstdint>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "util/error.h"
#include "wallet/coins.h"
#include "wallet/wallet_file.h"

namespace vove {

// The funding address and the coins chosen from it (all paying to it).
struct FundingSource {
    Address address;
    CoinSelection coins;
};

inline constexpr std::string_view kNoSingleFundingAddress =
    "no single wallet address has enough spendable ZAV for this authorized transaction; wait for "
    "pending txs or fund one address with enough ZAV dust";

// The first key, in preference order (default first), whose own spendable
// coins cover `target_atoms`. Errors: "wallet empty" (no keys), the address
// parse's or "address prefix mismatch" for a key (ending the search), else
// kNoSingleFundingAddress.
Result<FundingSource> fund_from_single_address(const WalletFile& wallet, const ChainState& chain,
                                               const Config& config, std::uint64_t target_atoms);

// `outputs`, then the change (the selection's total less `spent_atoms`) back
// to the funding address; inputs from the selection in order, version 1,
// locktime 0, every input signed. `spent_atoms` is at most the selection's
// total. "amount exceeds MAX_MONEY" for a change above the money limit.
Result<Transaction> build_funded_tx(std::vector<TxOut> outputs, const FundingSource& source,
                                    std::uint64_t spent_atoms);

}  // namespace vove
