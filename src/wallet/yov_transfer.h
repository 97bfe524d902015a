#pragma once
// Wallet-built YOV movements: marker outputs that move YOV between
// addresses or to the outside token bridge, funded and authorised by ZAV
// coins of the one source address that holds the YOV. Shape of every such
// transaction: the marker outputs in entry order, each of
// `yov.marker_output_atoms`, then at most one change output to the source;
// version 1, locktime 0, every input signed. With the fee asset "YOV" the fee
// is written into the records and the transaction pays no ZAV fee; with
// "ZAV" it is an ordinary fee and the records' fee field is 0.

#include <cstdint>
#include <span>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "util/error.h"
#include "util/text.h"
#include "wallet/funding.h"
#include "wallet/wallet_file.h"

namespace vove {

struct YovSendEntry {
    Address recipient;
    u128 amount_units = 0;
    bool operator==(const YovSendEntry&) const = default;
};

inline constexpr std::size_t kMaxYovMultiSendEntries = 256;

// True when YOV is switched on and the chain's next height (its block count,
// at least 1) has reached `yov.activation_height`.
bool yov_active_for_next_block(const Config& config, const ChainState& chain);

// The first key in preference order whose YOV balance (pending mempool
// effects included, read on one pending view for every key) covers
// `yov_units` and whose own spendable coins cover `zav_atoms`. Errors: a
// key's address parse or "address prefix mismatch", a balance read's, "insufficient YOV
// balance on any local wallet address", or, when keys had the YOV but none
// the ZAV, the message naming the first of them.
Result<FundingSource> select_yov_source_address(const WalletFile& wallet, const LoadedChain& chain,
                                                const Config& config, u128 yov_units,
                                                std::uint64_t zav_atoms);

// The signed transfer, judged by the mempool's YOV rules at the next height
// before it is returned. Checks in order: "YOV activates at block #{}",
// "recipient network mismatch", "YOV amount must be non-zero", "YOV fee
// asset must be ZAV or YOV", "YOV amount overflow", "ZAV fee overflow", the
// source search's, the record's, then the money limit.
Result<Transaction> build_yov_transfer_tx(const WalletFile& wallet, const LoadedChain& chain,
                                          const Config& config, const Address& recipient,
                                          u128 amount_units, std::uint64_t fee_atoms,
                                          u128 fee_units, std::string_view fee_asset);

// The signed multi-recipient transfer: one record per entry, a YOV fee split
// over the entries (the first fee-mod-n entries one unit more). Checks in
// order: "YOV activates at block #{}", "YOV multi-send requires at least one
// recipient", "YOV multi-send supports at most {} entries", "YOV fee asset
// must be ZAV or YOV", per entry "recipient network mismatch", "YOV
// multi-send amount must be non-zero", "YOV multi-send amount overflow", then
// "YOV multi-send fee overflow", "YOV marker atoms overflow", "ZAV fee
// overflow", the source search's, the records'.
Result<Transaction> build_yov_multi_send_tx(const WalletFile& wallet, const LoadedChain& chain,
                                            const Config& config,
                                            std::span<const YovSendEntry> entries,
                                            std::uint64_t fee_atoms, u128 fee_units,
                                            std::string_view fee_asset);

// The signed conversion of whole YOV to the bridge address (validated and
// trimmed). Checks in order: "YOV activates at block #{}", "YOV Coin -> Token
// conversion is disabled until the Enjin bridge is live", the bridge
// address's, "YOV conversion fee asset must be ZAV or YOV", "YOV conversion
// amount overflow", "ZAV fee overflow", the source search's, "YOV conversion
// amount must be non-zero", "YOV conversion amount exceeds supply", the
// whole-YOV rule, "YOV fee payment is disabled on this network".
Result<Transaction> build_yov_conversion_tx(const WalletFile& wallet, const LoadedChain& chain,
                                            const Config& config, std::string_view bridge_address,
                                            u128 amount_units, std::uint64_t fee_atoms,
                                            u128 fee_units, std::string_view fee_asset);

}  // namespace vove
