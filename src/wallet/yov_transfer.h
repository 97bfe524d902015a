#pragma once
// Wallet-built YOV transfers: marker outputs that move YOV between
// addresses, funded and authorised by ZAV coins of the source address.

#include <cstdint>
#include <span>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "util/error.h"
#include "util/text.h"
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

// The signed multi-recipient YOV transfer. Checks in order: "YOV activates
// at block #{}", "YOV multi-send requires at least one recipient", "YOV
// multi-send supports at most {} entries", "YOV fee asset must be ZAV or
// YOV", per entry "recipient network mismatch", "YOV multi-send amount must
// be non-zero", "YOV multi-send amount overflow", then "YOV multi-send fee
// overflow", "YOV marker atoms overflow", "ZAV fee overflow".
Result<Transaction> build_yov_multi_send_tx(const WalletFile& wallet, const ChainState& chain,
                                            const Config& config,
                                            std::span<const YovSendEntry> entries,
                                            std::uint64_t fee_atoms, u128 fee_units,
                                            std::string_view fee_asset);

}  // namespace vove
