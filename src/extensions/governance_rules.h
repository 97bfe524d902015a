#pragma once
// The consensus rule of verified governance: whether one transaction's
// governance action is acceptable at a height and, when it is, its effect
// (the sender's YOV locked in the running balances, the action recorded in
// the running state). The block pass, the mempool and the template all call
// it on a GovernanceWork over the fold, dropping the work on a failure.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/chain_params.h"
#include "extensions/governance_state.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

// The manager address of a registered pool, none when no pool has the id;
// an error when the registry cannot be built.
using PoolManagerLookup = std::function<Result<std::optional<std::string>>(const Hash32&)>;

// What the rule needs of the chain: the coins the transaction's inputs are
// resolved against (the block's earlier transactions applied), the height of
// the block that would carry it, and the pool registry below that block.
struct GovernanceContext {
    const CoinView& coins;
    std::uint32_t height;
    const PoolManagerLookup& pool_manager;
};

Status check_tx_governance(const Transaction& tx, GovernanceWork& work,
                           YovLedger& balances, const GovernanceContext& context,
                           const ChainParams& params);

}  // namespace vove
