#pragma once
// Wallet commands: keys, balances and payments. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// `wallet-new`
Status cmd_wallet_new(const Config& config);
// `wallet-list`
Status cmd_wallet_list(const Config& config);
// `wallet-address`
Status cmd_wallet_address(const Config& config);
// `balance`
Status cmd_balance(const Config& config);
// `send`
Status cmd_send(const Config& config, const NodeServices& node, const std::string& recipient, const std::string& amount, const std::string& fee);
// `send-multi`
Status cmd_send_multi(const Config& config, const NodeServices& node, const std::string& asset, const std::string& entries, const std::string& fee, const std::string& fee_asset);

}  // namespace vove
