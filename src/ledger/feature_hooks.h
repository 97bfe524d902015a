#pragma once
// The one seam through which the ledger calls the feature rules (pools,
// second asset, names, library, governance). The ledger declares it and
// never names a feature; the composition root implements it, calling each
// feature's rule at its place in the fixed order that block connection, the
// full replay, mempool acceptance and the block template all share.
//
// The feature state of a chain is one left fold over its blocks, advanced
// after each block has passed every rule. Feature rules judge a block
// against the fold of the chain before it instead of rebuilding their
// registries from the genesis block on every call, so replaying a chain
// stays linear. Each feature's part of the fold is a type of its own; the
// ledger holds the parts opaquely, copies and compares them, and hands them
// back to the rules. Folding the same blocks from genesis again always gives
// an equal state and the same first error.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/chain_params.h"
#include "ledger/chain_state.h"
#include "ledger/encoding.h"
#include "ledger/feature_state.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "ledger/signature_cache.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

class CoinView;
class FeatureHooks;

// A marker record found among a transaction's outputs: its output index,
// the output's value and the record text. The priority classes of the
// mempool only ask whether a collector found any.
struct MarkerHit {
    std::uint32_t vout = 0;
    std::uint64_t output_atoms = 0;
    std::string record;
    bool operator==(const MarkerHit&) const = default;
};

// What a rule sees of the chain under a block at `height`: the blocks below
// it (heights 0 to height-1), their folded feature state and UTXO set.
struct ChainBefore {
    std::span<const Block> blocks;
    const FeatureState& features;
    const UtxoMap& utxos;
    std::uint32_t height;
    // Digests the caller already worked out from the same bytes, or none
    // (then each rule works out its own): the hash of the last of `blocks`,
    // and the ids of the judged block's transactions in order. The open
    // hashes every block on the cores that read it, so the checks in order
    // hash nothing again.
    const Hash32* tip_hash = nullptr;
    std::span<const Hash32> block_txids{};

    // The id of `tx`, the judged block's transaction `i`.
    Hash32 txid_of(const Transaction& tx, std::size_t i) const {
        return i < block_txids.size() ? block_txids[i] : compute_txid(tx);
    }
};

// What the ZAV fee rules of the features ask of one mempool transaction.
struct MempoolFeeDemand {
    // Atoms the transaction must leave to the miner beyond the melt burn.
    std::uint64_t miner_atoms = 0;
    // The transaction pays its fee in the second asset: no ZAV relay floor.
    bool waives_relay_floor = false;
};

// The features' running state over a block's transactions, started from the
// fold of the chain before the block: the block pass and the template feed
// it one transaction at a time. Copy it to try a transaction; keep the copy
// when the transaction passes.
class TxPass {
public:
    virtual ~TxPass() = default;
    virtual std::unique_ptr<TxPass> clone() const = 0;
    // One non-coinbase transaction of a block, after its input check;
    // `coins` holds the block's earlier transactions applied.
    virtual Status check(const Transaction& tx, const CoinView& coins, const ChainBefore& before,
                         const ChainParams& params) = 0;
    // One candidate of a block template, after its input and fee check, in
    // the template's own order: the features' mempool-context rules
    // (against `chain`, the chain and its mempool) interleaved with the
    // running state's.
    virtual Status check_candidate(const Transaction& tx, const CoinView& coins,
                                   const ChainState& chain, const ChainBefore& before,
                                   const ChainParams& params) = 0;
};

// What the features keep of a mempool while transactions are admitted one
// after another (a readmission, a batch): built from the pending
// transactions once and told of each admission, so that judging a candidate
// does not replay the whole mempool again.
class PendingView {
public:
    virtual ~PendingView() = default;
    // `tx` has just been appended to the mempool the view was started on.
    virtual void admitted(const Transaction& tx, const ChainParams& params) = 0;
};

// The records a feature read ahead from a run of blocks, on the thread that
// read the blocks, so that the checks in order find them read. Installed on
// the checking thread while its blocks are checked; they must stay where
// they are meanwhile (the records point into their scripts, which moving a
// block keeps).
class PrereadRecords {
public:
    virtual ~PrereadRecords() = default;

private:
    friend class ScopedPrereadRecords;
    // Makes these the records the current thread finds, and back.
    virtual void install() const = 0;
    virtual void uninstall() const = 0;
};

// Installs `records` (if any) on the current thread while alive.
class ScopedPrereadRecords {
public:
    explicit ScopedPrereadRecords(const PrereadRecords* records) : records_(records) {
        if (records_) records_->install();
    }
    ~ScopedPrereadRecords() {
        if (records_) records_->uninstall();
    }
    ScopedPrereadRecords(const ScopedPrereadRecords&) = delete;
    ScopedPrereadRecords& operator=(const ScopedPrereadRecords&) = delete;

private:
    const PrereadRecords* records_;
};

// The feature rules as the ledger calls them.
class FeatureHooks {
public:
    virtual ~FeatureHooks() = default;

    // The fold step: each feature's part of a chain holding only its
    // genesis block, and each feature's step over a block that has passed
    // every rule against `before` (whose `features` is `state` as it was on
    // entry). On error the state is left as it was: a step that can fail
    // runs before any part has changed.
    virtual void start_fold(FeatureState& state, const Block& genesis) const = 0;
    virtual Status advance_fold(FeatureState& state, const Block& block, const ChainBefore& before,
                                const ChainParams& params) const = 0;

    // The block rules of the features, in order, after the ledger's block check.
    virtual Status check_block(const Block& block, const ChainBefore& before,
                               const ChainParams& params) const = 0;

    // A pool block pays its miners through the pool: its coinbase payee
    // is no payout address for the second asset's rules.
    virtual bool is_pool_block(std::span<const Transaction> txs) const = 0;

    // The running state of the per-transaction pass over a block on top of
    // `before`; `payout` is the block's payout address (none for a pool block).
    virtual Result<std::unique_ptr<TxPass>> start_tx_pass(
        const ChainBefore& before, const ChainParams& params,
        const std::optional<std::string>& payout) const = 0;

    // Fee rules. The ZAV atoms a transaction's melt burns (subtracted from
    // its fee), and the atoms its name, library and sale actions must leave
    // to the block's miner.
    virtual Result<std::uint64_t> melt_burn_atoms(std::span<const TxOut> outputs,
                                                  std::uint32_t height,
                                                  const ChainParams& params) const = 0;
    virtual Result<std::uint64_t> block_miner_fee(std::span<const TxOut> outputs,
                                                  std::uint32_t height,
                                                  const ChainParams& params) const = 0;

    // Mempool rules: the relay policy, checked before any input check; the
    // rules whose demand on the fee the ledger then checks; and the rules
    // after the fee check. `chain` is the chain with its mempool, `at_tip`
    // the fold of its blocks, `height` the tip height plus one.
    virtual Status mempool_policy(const Transaction& tx, const ChainParams& params) const = 0;
    virtual Result<MempoolFeeDemand> mempool_fee_rules(const Transaction& tx,
                                                       const ChainState& chain,
                                                       const FeatureState& at_tip,
                                                       std::uint32_t height,
                                                       const ChainParams& params) const = 0;
    virtual Status mempool_context_rules(const Transaction& tx, const ChainState& chain,
                                         const FeatureState& at_tip, std::uint32_t height,
                                         const ChainParams& params) const = 0;
    // A view of `chain`'s pending transactions for the fee rules, which the
    // caller keeps in step with every admission (none: the rules read the
    // mempool on each call), and the fee rules reading it. Both `chain` and
    // `at_tip` must outlive the view.
    virtual std::unique_ptr<PendingView> start_pending_view(const ChainState&, const FeatureState&,
                                                            const ChainParams&) const {
        return nullptr;
    }
    virtual Result<MempoolFeeDemand> mempool_fee_rules_in_view(const Transaction& tx,
                                                               const ChainState& chain,
                                                               const FeatureState& at_tip,
                                                               std::uint32_t height,
                                                               const ChainParams& params,
                                                               PendingView*) const {
        return mempool_fee_rules(tx, chain, at_tip, height, params);
    }

    // The lowest priority class among the feature markers of a transaction
    // (1 sale purchase, 2 infusion or melt, 3 YOV transfer or conversion,
    // 5 library action), 16 without one; the ledger itself places pool
    // shares (0) and Rurud claims (4).
    virtual std::uint32_t marker_class(const Transaction& tx, const ChainParams& params) const = 0;

    // The signature a feature record inside a pool-share-form transaction
    // carries, verified across cores with the inputs' before a replay or a
    // connection checks the blocks in order; none by default.
    virtual FeatureSignatureOf feature_signatures() const { return nullptr; }

    // The feature records of `blocks` read ahead under `params`, for
    // ScopedPrereadRecords on the thread that checks them; none by default.
    // A record not found among them is read as usual.
    virtual std::unique_ptr<PrereadRecords> preread_records(std::span<const Block>, const ChainParams&) const {
        return nullptr;
    }
};

// The fold of a chain holding only its genesis block.
FeatureState initial_feature_state(const Block& genesis, const FeatureHooks& hooks);

// Advances `state` over `block`, the block at `before.height` that has
// passed every rule against `before`. On error the state is left as it was.
Status advance_feature_state(FeatureState& state, const Block& block, const ChainBefore& before,
                             const FeatureHooks& hooks, const ChainParams& params);

// Folds every block of a chain from its genesis block, rebuilding on the way
// the UTXO set each step sees (the blocks are trusted, not checked).
Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const FeatureHooks& hooks,
                                        const ChainParams& params);
// The same, rebuilding the coins into `utxos` (empty on entry; the caller
// may reserve it), where they are left: the UTXO set of the folded chain.
// `txids`, unless empty, holds the txid of every transaction of `blocks` in
// order, so that rebuilding the coins hashes none.
Result<FeatureState> fold_feature_state(std::span<const Block> blocks, const FeatureHooks& hooks,
                                        const ChainParams& params, UtxoMap& utxos,
                                        std::span<const Hash32> txids = {});

// A chain state trusted as it is (the fast loader's, a test's), with its
// blocks folded.
Result<LoadedChain> fold_chain(ChainState state, const FeatureHooks& hooks, const ChainParams& params);

}  // namespace vove
