#pragma once
// What the second asset keeps of a chain between blocks: the raw balances
// (before governance locks), the infusion state and the units sold per sale
// listing, each advanced once per block in replay order. Folding the same
// blocks again gives an equal state and the same first error.
//
// The balances are kept as if the ledger were switched on from the start:
// the whole supply sits in the protocol account and only blocks at or above
// the activation height move it. Readers show nothing while the tip is below
// the activation height, exactly as a rebuild from the genesis block would.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/infusion_state.h"
#include "assets/yov_ledger.h"
#include "assets/yov_sale.h"
#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

struct YovChainState {
    YovBalances balances;          // raw: governance locks are taken off when read
    InfusionState ledger_infusion;  // the infusion figures the ledger's actions ran on
    std::optional<Error> ledger_error;
    InfusionState infusion;  // the infusion state as reports and rules read it
    std::optional<Error> infusion_error;
    YovSaleState sale;
    std::optional<Error> sale_error;
    bool operator==(const YovChainState&) const = default;
};

// How a pool block's YOV fees are split among the pool's members (the
// block's PPLNS payout); pools provide it. `total` is never 0.
using YovPoolFeeSplit =
    std::function<Result<std::vector<std::pair<std::string, u128>>>(u128 total)>;

// The state of a chain holding only its genesis block.
YovChainState initial_yov_chain_state(const ChainParams& params);

// Advances `state` over the block at `height`; `pool_block` when its
// coinbase names a pool (no single payout address: YOV fees are summed and
// split by `split_pool_fees`). A failure is kept in the
// state (each part stops at its own first error) and never returned: blocks
// that passed the rules cannot cause one; only a fold of unchecked blocks
// (a chain reopened under other settings) can, and its readers report it.
void advance_yov_chain_state(YovChainState& state, const Block& block, std::uint32_t height,
                             const ChainParams& params, bool pool_block,
                             const YovPoolFeeSplit& split_pool_fees);

// Whether the ledger shows anything at a tip of `blocks` blocks: both
// switches on and the tip at or above the activation height.
bool yov_ledger_open(const ChainParams& params, std::uint32_t blocks);

// The raw balances at a tip of `blocks` blocks (empty while the ledger is
// not open), or the first error of their replay. Governance locks are not
// taken off here.
Result<YovBalances> raw_balances_of(const YovChainState& state, const ChainParams& params,
                                    std::uint32_t blocks);
// The infusion state, or the first error of its replay.
Result<InfusionState> infusion_state_of(const YovChainState& state);
// The sale state, or the first error of its replay.
Result<YovSaleState> sale_state_of(const YovChainState& state, const ChainParams& params);

}  // namespace vove
