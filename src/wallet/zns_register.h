#pragma once
// The wallet-built name registration and its command: the protocol's payment, the marker
// record and change, funded and signed by the wallet's coins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "lib/node_services.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// The signed registration of `name` for `target` at the chain's next height,
// leaving `fee` beyond the miner's share of the price. Checks in order: "ZNS
// is disabled on this network", "ZNS activates at block #{}", the name
// lookup ("ZNS name already registered"), the name rule, "ZNS target address
// network mismatch", the protocol address, the price, "ZNS payment
// overflow", the coins ("insufficient spendable balance for ZNS
// registration"), the outputs' money limit, signing, then the name rule of
// the mempool, the input check and "ZNS miner split underpayment: required
// {} atoms as block fee, got {}".
//
// Outputs: 0 pays the protocol (half the price from the split height, the
// whole price before), 1 is the marker "ZNS1|{name}|{target}", 2 returns
// change to the wallet's default key when there is any. The whole price is
// gathered either way: the protocol's remainder is left to the miner.
Result<Transaction> build_zns_register_tx(const WalletFile& wallet, const LoadedChain& chain,
                                          const Config& config, std::string_view name,
                                          const Address& target, std::uint64_t fee);

// `zns-register`: catch-up (its outcome ignored), the chain and wallet, the
// target (the argument, else the default key), the name, price and fee, the
// registration, mempool admission and the save in one step, the outbox under
// "cli-zns-register"; prints the JSON result.
Status cmd_zns_register(const Config& config, const NodeServices& node, const std::string& name,
                        const std::optional<std::string>& target_address, const std::string& fee);

}  // namespace vove
