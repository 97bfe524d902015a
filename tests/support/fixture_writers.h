#pragma once
// Writers that replace a file of the data directory whole without reading
// what it holds, for the tests, benchmarks and tools that lay down a
// fixture. The program never writes so: every change of its files goes
// through the one read-modify-write path (update_chain, update_wallet, the
// outbox's own update), so that what another process saved meanwhile is
// never lost. These live here, which the program never links, and
// tools/check_links.sh refuses a call from any of its archives.
//
// Each takes StorageLock and the exclusive data-directory lock, as the
// program's saves do, so a process sharing the directory reads a whole file.

#include "config/config.h"
#include "ledger/chain_state.h"
#include "wallet/outbox.h"
#include "wallet/wallet_file.h"
#include "util/error.h"

namespace vove {

// chain.json, the text the program writes for `state`.
Status save_chain_state(const ChainParams& params, const ChainState& state);
// wallet.json (mode 0600, as the program keeps it).
Status save_wallet(const Config& config, const WalletFile& wallet);
// The wallet's outbox.
Status save_pending_txs(const Config& config, const PendingTxFile& file);

}  // namespace vove
