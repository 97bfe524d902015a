#pragma once
// The program's feature rules (lib/features.h) behind hooks of a test's own,
// with none of the work a feature may do ahead of the ordered checks (its
// signatures verified, its records read): each rule works out what it needs
// where it stands. A test derives to change one step.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ledger/feature_hooks.h"
#include "lib/features.h"

namespace vove::testing {

class ProgramRules : public FeatureHooks {
public:
    void start_fold(FeatureState& s, const Block& g) const override { rules().start_fold(s, g); }
    Status advance_fold(FeatureState& s, const Block& b, const ChainBefore& before,
                        const ChainParams& c) const override {
        return rules().advance_fold(s, b, before, c);
    }
    Status check_block(const Block& block, const ChainBefore& before, const ChainParams& c) const override {
        return rules().check_block(block, before, c);
    }
    bool is_pool_block(std::span<const Transaction> txs) const override { return rules().is_pool_block(txs); }
    Result<std::unique_ptr<TxPass>> start_tx_pass(const ChainBefore& before, const ChainParams& c,
                                                  const std::optional<std::string>& payout) const override {
        return rules().start_tx_pass(before, c, payout);
    }
    Result<std::uint64_t> melt_burn_atoms(std::span<const TxOut> o, std::uint32_t h,
                                          const ChainParams& c) const override {
        return rules().melt_burn_atoms(o, h, c);
    }
    Result<std::uint64_t> block_miner_fee(std::span<const TxOut> o, std::uint32_t h,
                                          const ChainParams& c) const override {
        return rules().block_miner_fee(o, h, c);
    }
    Status mempool_policy(const Transaction& tx, const ChainParams& c) const override {
        return rules().mempool_policy(tx, c);
    }
    Result<MempoolFeeDemand> mempool_fee_rules(const Transaction& tx, const ChainState& chain,
                                               const FeatureState& at_tip, std::uint32_t h,
                                               const ChainParams& c) const override {
        return rules().mempool_fee_rules(tx, chain, at_tip, h, c);
    }
    Status mempool_context_rules(const Transaction& tx, const ChainState& chain, const FeatureState& at_tip,
                                 std::uint32_t h, const ChainParams& c) const override {
        return rules().mempool_context_rules(tx, chain, at_tip, h, c);
    }
    std::uint32_t marker_class(const Transaction& tx, const ChainParams& c) const override {
        return rules().marker_class(tx, c);
    }

protected:
    static const FeatureHooks& rules() { return feature_hooks(); }
};

}  // namespace vove::testing
