#pragma once
// Signing a wallet-built transaction: input i is signed by the key of
// selected coin i over the script of the output it spends.

#include <span>

#include "ledger/records.h"
#include "util/error.h"
#include "wallet/coins.h"

namespace vove {

// Fills the signature scripts of inputs 0..coins.size()-1 (the compressed
// public key and a deterministic DER signature). Inputs beyond the last coin
// keep their scripts. Errors: parse_secret_key_hex's, the hex decoder's,
// "malformed public key", "sighash input index out of range" (more coins than
// inputs), encode_signature_script's; the transaction is then dropped.
Result<Transaction> sign_transaction_inputs(Transaction tx, std::span<const SelectedCoin> coins);

}  // namespace vove
