#pragma once
// YOV balances as the wallet sees them: the chain's balances with the
// effects of the pending mempool transactions applied in admission order.
// Pending transactions passed admission, so nothing is judged here: an
// effect that cannot be applied is skipped.

#include <memory>
#include <string_view>

#include "assets/infusion_state.h"
#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

struct ChainState;
class YovTipLedger;
class YovDelta;

// One pending view, built once and read for as many addresses as needed
// (the info report sums every wallet key on one view).
class YovPendingBalances {
public:
    // `features` is the fold of `chain`'s blocks, and must outlive the view.
    static Result<YovPendingBalances> build(const ChainParams& params, const ChainState& chain,
                                            const FeatureState& features);
    YovPendingBalances(YovPendingBalances&&) noexcept;
    ~YovPendingBalances();
    // The balance under exactly this text (0 when never touched).
    u128 balance(std::string_view address) const;

private:
    YovPendingBalances();
    std::shared_ptr<const YovTipLedger> tip_;
    std::unique_ptr<YovDelta> ledger_;
};

// The address must parse as one of the network ("address prefix mismatch"
// otherwise); its balance is then read under exactly the given text.
Result<u128> yov_balance_with_mempool(const ChainParams& params, const ChainState& chain,
                                      const FeatureState& features, std::string_view address);

}  // namespace vove
