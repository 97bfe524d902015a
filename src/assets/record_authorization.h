#pragma once
// The one authorisation test of second-asset records: no signature covers a
// record, so a record acts for an address only when its transaction spends
// a coin that pays that address.

#include <span>

#include "ledger/address.h"
#include "ledger/tx_checks.h"

namespace vove {

// True when some input spends a coin of `coins` (absent ones are skipped)
// whose script is exactly the address's pay-to-public-key-hash script.
bool spends_from_address(std::span<const TxIn> inputs, const CoinView& coins,
                         const Address& address);

}  // namespace vove
