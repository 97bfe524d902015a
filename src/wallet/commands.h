#pragma once
// Wallet commands: keys, balances and payments. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/stored_chain.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// Admits a signed transaction to the mempool of the chain as stored now and
// saves it, in one step under the data-directory lock: a transaction whose
// coins another process spent meanwhile fails with the mempool's refusal and
// is never reported as sent. The wallet's transaction-building commands
// share it.
Result<Hash32> admit_and_save(const Config& config, StoredChain& stored, const Transaction& tx);

// What a transaction-building command reports once its transaction is in.
struct SubmittedTx {
    Hash32 txid{};
    std::size_t local_mempool = 0;  // the mempool's size after admission
    std::uint64_t relayed = 0;      // peers the outbox relay reached
};
// admit_and_save, then the outbox record under `label` (created at the
// chain's block count) and its relay, whose failures are not reported.
Result<SubmittedTx> submit_wallet_tx(const Config& config, const NodeServices& node,
                                     StoredChain& stored, const Transaction& tx,
                                     std::string_view label);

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
