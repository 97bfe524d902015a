#pragma once
// The mining-pool rules as the ledger calls them: the pool-share form, the
// pool-block marker of a coinbase, the block rule and the mempool rule, and
// the pools' step of the folded feature state.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "pools/rules.h"
#include "pools/shares.h"
#include "util/error.h"

namespace vove {

// The pool id named by a "POOLBLOCK1|" record in the coinbase's input script.
std::optional<Hash32> find_pool_block_marker(std::span<const Transaction> txs);

// The pool rules of a block (pool actions, shares, a pool block's payout).
// `tip_hash`, when given, is the hash of the last block of `before` (a
// block names it as its parent once the ledger has checked the link), so
// shares on that parent need not hash its header again.
Status check_block_pools(std::span<const Transaction> txs, const ChainBefore& before,
                         const ChainParams& params, NameMarkerProbe names,
                         const Hash32* tip_hash = nullptr);

// The shares pending in a mempool, over the window of the fold at its
// tip: built at the first share judged and advanced by every admission, so
// judging a share does not scan the mempool again.
class PoolPendingShares {
public:
    // `chain` and `at_tip` (the fold of its blocks) must outlive the view.
    PoolPendingShares(const ChainState& chain, const FeatureState& at_tip)
        : chain_(&chain), at_tip_(&at_tip) {}
    PoolPendingShares(PoolPendingShares&&) noexcept;
    ~PoolPendingShares();
    // `tx` has just been appended to the mempool.
    void admitted(const Transaction& tx, const ChainParams& params);
    // The window with the pending shares that a block at `height` could
    // still confirm.
    const ShareWindowBase& window(std::uint32_t height, const ChainParams& params);

private:
    void add(const Transaction& tx, const ChainParams& params);
    const ChainState* chain_;
    const FeatureState* at_tip_;
    std::uint32_t height_ = 0;
    std::unique_ptr<ShareWindowView> window_;  // none until the first share
};

// A transaction's pool action or share against the chain at its tip and the
// shares pending in its mempool (read from `pending` when given; the
// transaction must then not be among them).
Status validate_pool_tx_in_context(const Transaction& tx, const ChainState& chain,
                                   const FeatureState& at_tip, std::uint32_t height,
                                   const ChainParams& params, NameMarkerProbe names,
                                   PoolPendingShares* pending = nullptr);

// Who a block's reward goes to, by address text (ascending, equal texts
// summed): a pool block's PPLNS payout of `reward` over the pools of
// `before` (the fold of the blocks below it), the manager's commission
// included; otherwise the whole reward to a coinbase paying one
// pay-to-public-key-hash first output; otherwise nobody.
Result<std::vector<std::pair<std::string, u128>>> pool_block_payouts_by_address(
    const ChainParams& params, const FeatureState& before, std::span<const Transaction> txs,
    u128 reward);

// The pools' part of advancing the fold over a block that passed every rule.
Status advance_pool_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                         const ChainParams& params);

}  // namespace vove
