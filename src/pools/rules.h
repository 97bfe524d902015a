#pragma once
// The rules of a transaction that carries a pool action: the gate, one action
// per transaction, no mixing with name or YOV records, and per kind the
// marker value, manager authorization, payment and limits. A valid action is
// applied to the caller's working registry.

#include <cstdint>
#include <span>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "pools/records.h"
#include "pools/registry.h"
#include "util/error.h"

namespace vove {

// Whether outputs carry a name registration. The name service sits above the
// pools, so whoever wires the rules hands its collector in.
using NameMarkerProbe = bool (*)(std::span<const TxOut> outputs, const ChainParams& params);

// `fee` is the transaction's fee as the input check computed it; `height`
// that of the including block; `coins` what the inputs are looked up in.
// `actions` are the transaction's collected pool actions.
Status validate_pool_protocol_tx(const Transaction& tx, const PoolTxActions& actions,
                                 const Hash32& txid, std::uint64_t fee, std::uint32_t height,
                                 const ChainParams& params, PoolRegistryWork& registry,
                                 const CoinView& coins, NameMarkerProbe names);
// The same, collecting the actions itself.
Status validate_pool_protocol_tx(const Transaction& tx, std::uint64_t fee, std::uint32_t height,
                                 const ChainParams& params, PoolRegistryWork& registry,
                                 const CoinView& coins, NameMarkerProbe names);

// True when some input spends a coin paying exactly the address's
// pay-to-public-key-hash script (coins missing from the view do not).
bool tx_spends_from_address_in(const Transaction& tx, const CoinView& coins,
                               const Hash20& address_hash);

}  // namespace vove
