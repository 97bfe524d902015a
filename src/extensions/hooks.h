#pragma once
// The name, library and governance rules as the ledger calls them: the block
// rules of names and of the library, the governance state and its
// per-transaction rule of the block pass, the mempool rules, the library
// collector of the priority classes and the extensions' step of the folded
// feature state. (The fee rules live in extensions/fee_rules.h.)

#include <optional>
#include <span>
#include <vector>

#include "assets/hooks.h"
#include "config/chain_params.h"
#include "extensions/governance_state.h"
#include "extensions/library_state.h"
#include "extensions/zns_registry.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The governance state of the chain whose fold is `features` (the fold's
// own, never copied), or the replay error the fold met.
Result<const GovernanceState*> build_governance_state(const ChainParams& params,
                                                      const FeatureState& features);
// The end of the YOV ledger read: subtracts the governance locks active at
// the fold's tip from the balances replayed for it.
Status apply_governance_locks(YovBalances& balances, const ChainParams& params,
                              const FeatureState& features);
// The units those locks take from each address at the fold's tip (the
// assets' YovLocksReader, handed in by the composition root).
Result<YovBalances> governance_locked_units(const YovBalances& raw, const ChainParams& params,
                                            const FeatureState& features);

// The first of the five block rules: the block's name registrations.
Status check_block_zns(std::span<const Transaction> txs, const ChainBefore& before,
                       const ChainParams& params);
// A block template's view of names across its candidates: the registry of
// the fold under the block and the names the chosen candidates register.
// Copied with the template's running state, so a candidate's name counts
// only once the candidate is taken.
class ZnsTemplateNames {
public:
    // validate_zns_registrations of a candidate at `before.height`.
    Status check_candidate(const Transaction& tx, const ChainBefore& before, const ChainParams& params);

private:
    std::optional<NameRegistry> registry_;  // built at the first registration
    SeenZnsNames seen_;
};

// The last of the five block rules: every library action of the block.
Status check_block_library(const Block& block, const ChainBefore& before, const ChainParams& params);

// The block template's library state: the fold under the block with the
// actions of the candidates taken so far. Copied with the template's
// running state, so a candidate's actions count only once it is taken.
class LibraryTemplateWork {
public:
    // validate_library_tx of a candidate at `before.height` against `coins`
    // (the candidates taken so far applied), then its actions applied.
    Status check_candidate(const Transaction& tx, const CoinView& coins, const ChainBefore& before,
                           const ChainParams& params);

private:
    std::optional<LibraryWork> work_;  // made at the first library candidate
};

// One transaction of the block pass: its governance action against the
// running state (updated in place) and the running balances; `coins` is the
// UTXO set with the block's earlier transactions applied.
Status check_tx_governance(const Transaction& tx, GovernanceWork& governance,
                           YovLedger& balances, const CoinView& coins, const ChainBefore& before,
                           const ChainParams& params);

// Mempool rules against the chain alone (not the mempool).
Status validate_zns_tx_in_context(const Transaction& tx, const ChainState& chain,
                                  const FeatureState& at_tip, std::uint32_t height,
                                  const ChainParams& params);
Status validate_library_tx_in_context(const Transaction& tx, const ChainState& chain,
                                      const FeatureState& at_tip, std::uint32_t height,
                                      const ChainParams& params);
Status validate_governance_tx_in_context(const Transaction& tx, const ChainState& chain,
                                         const FeatureState& at_tip, std::uint32_t height,
                                         const ChainParams& params);

// The library of the chain whose fold is `features`, as readers see it.
Result<LibraryState> replay_library_state(const ChainParams& params, const FeatureState& features);

// The extensions' part of advancing the fold over a block that passed every rule.
Status advance_extension_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                              const ChainParams& params);

}  // namespace vove
