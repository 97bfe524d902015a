#include "ledger/mempool.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "ledger/encoding.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::size_t kMaxMempoolTransactions = 20000;
constexpr int kMaxReadmissionPasses = 8;

using OutPointSet = std::unordered_set<OutPoint, OutPointHasher>;

}  // namespace

// What acceptance scans the mempool for, kept in step with every admission:
// across the calls of one chain (LoadedChain::mempool_index) and while a
// readmission admits transaction after transaction.
class MempoolIndex {
public:
    std::vector<Hash32> order;  // each mempool entry's txid, in mempool order
    TxidSet txids;
    OutPointSet spent;
    // The features' view of the pending transactions, started at the first
    // candidate that needs it and then told of each admission. It points
    // into the chain it was started on, so it lives for one call only.
    mutable std::unique_ptr<PendingView> pending;
    mutable bool pending_started = false;

    static MempoolIndex of(const std::vector<Transaction>& mempool) {
        MempoolIndex index;
        index.order.reserve(mempool.size());
        index.txids.reserve(mempool.size());
        for (const auto& tx : mempool) index.add(tx, compute_txid(tx));
        return index;
    }
    // Whether this still describes `mempool`: the same count and the same
    // transactions at both ends (what any append, removal, reorder or
    // replacement of the mempool by the ledger or a caller changes).
    bool matches(const std::vector<Transaction>& mempool) const {
        if (order.size() != mempool.size()) return false;
        if (mempool.empty()) return true;
        return compute_txid(mempool.back()) == order.back() &&
               (mempool.size() == 1 || compute_txid(mempool.front()) == order.front());
    }
    void add(const Transaction& tx, const Hash32& txid) {
        order.push_back(txid);
        txids.insert(txid);
        for (const auto& in : tx.inputs)
            if (!in.previous_output.is_null()) spent.insert(in.previous_output);
    }
    // `tx` has been appended to the mempool this index describes.
    void admitted(const Transaction& tx, const Hash32& txid, const ChainParams& params) {
        add(tx, txid);
        if (pending) pending->admitted(tx, params);
    }
    void end_call() const {
        pending.reset();
        pending_started = false;
    }
};

namespace {

// The chain's kept index, rebuilt when it no longer describes the mempool.
MempoolIndex& kept_index(LoadedChain& chain) {
    std::shared_ptr<MempoolIndex>& kept = chain.mempool_index.index;
    if (!kept || !kept->matches(chain.state.mempool))
        kept = std::make_shared<MempoolIndex>(MempoolIndex::of(chain.state.mempool));
    kept->end_call();
    return *kept;
}

// Inputs from which on one transaction's signatures are verified across
// cores before its ordered checks.
constexpr std::size_t kParallelInputs = 8;

// Every rule of acceptance but the append; `index` describes chain.mempool.
Status check_mempool_candidate(const LoadedChain& loaded, const Transaction& tx,
                               const Hash32& txid, const ChainParams& params,
                               const MempoolIndex& index) {
    const ChainState& chain = loaded.state;
    const FeatureHooks& hooks = *loaded.hooks;
    if (chain.mempool.size() >= mempool_limit(params)) return fail("mempool full");
    if (index.txids.contains(txid)) return fail("duplicate mempool tx");
    VOVE_CHECK(hooks.mempool_policy(tx, params));
    const bool pool_share = is_pool_share_tx(tx);
    if (!pool_share) {
        for (const auto& in : tx.inputs) {
            if (!in.previous_output.is_null() && index.spent.contains(in.previous_output))
                return fail("mempool double spend");
        }
    }
    // The height the transaction would be mined at, as connect_block counts it.
    const std::uint32_t height = chain_tip_height(chain) + 1;
    const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, chain.utxos, height, params));
    const std::uint64_t burn = VOVE_TRY(hooks.melt_burn_atoms(tx.outputs, height, params));
    if (fee < burn) return fail("ZAV melt burn exceeds transaction input-output delta");
    const std::uint64_t net = fee - burn;

    if (!index.pending_started) {
        index.pending = hooks.start_pending_view(chain, loaded.features, params);
        index.pending_started = true;
    }
    const MempoolFeeDemand demand = VOVE_TRY(hooks.mempool_fee_rules_in_view(
        tx, chain, loaded.features, height, params, index.pending.get()));
    if (net < demand.miner_atoms)
        return fail(cat("miner fee underpayment: required ", demand.miner_atoms,
                        " atoms as block fee, got ", net));
    const bool floor_waived = pool_share ||
                              is_blast_claim_tx(tx.inputs, params.network.address_prefix) ||
                              demand.waives_relay_floor;
    if (!floor_waived && net < params.mempool.min_relay_fee_atoms)
        return fail("fee below min relay fee");

    return hooks.mempool_context_rules(tx, chain, loaded.features, height, params);
}

}  // namespace

std::size_t mempool_limit(const ChainParams& params) {
    const std::uint64_t n = std::max<std::uint64_t>(params.mempool.max_transactions, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxMempoolTransactions));
}

Result<Hash32> accept_to_mempool(LoadedChain& chain, Transaction tx, const ChainParams& params) {
    std::vector<Transaction>& mempool = chain.state.mempool;
    if (mempool.size() >= mempool_limit(params)) return fail("mempool full");
    const Hash32 txid = compute_txid(tx);
    MempoolIndex& index = kept_index(chain);
    if (index.txids.contains(txid)) return fail("duplicate mempool tx");
    if (tx.inputs.size() >= kParallelInputs) preverify_input_signatures_in_order(tx);
    auto checked = check_mempool_candidate(chain, tx, txid, params, index);
    if (checked) {
        mempool.push_back(std::move(tx));
        index.admitted(mempool.back(), txid, params);
    }
    index.end_call();
    if (!checked) return fail(std::move(checked).error());
    return txid;
}

std::vector<Transaction> admit_mempool_batch(LoadedChain& chain,
                                             std::span<const Transaction> candidates,
                                             const ChainParams& params) {
    std::vector<Transaction> admitted;
    const std::size_t look = std::min(candidates.size(), mempool_limit(params));
    if (look == 0) return admitted;
    std::vector<Transaction>& mempool = chain.state.mempool;
    MempoolIndex& index = kept_index(chain);
    for (std::size_t i = 0; i < look; ++i) {
        const Transaction& candidate = candidates[i];
        const Hash32 txid = compute_txid(candidate);
        if (index.txids.contains(txid)) continue;
        if (!check_mempool_candidate(chain, candidate, txid, params, index)) continue;
        mempool.push_back(candidate);
        index.admitted(mempool.back(), txid, params);
        admitted.push_back(candidate);
    }
    index.end_call();
    return admitted;
}

std::uint32_t tx_ordering_class(const FeatureHooks& hooks, const ChainParams& params,
                                const Transaction& tx) {
    if (is_pool_share_tx(tx)) return 0;
    // Classes are numbered in the order they are tested, so the first match
    // is the lowest class found.
    const std::uint32_t feature_class = hooks.marker_class(tx, params);
    if (feature_class < 4) return feature_class;
    if (is_blast_claim_tx(tx.inputs, params.network.address_prefix)) return 4;
    return feature_class;
}

TxOrderKey tx_order_key(const FeatureHooks& hooks, const ChainParams& params, const Transaction& tx) {
    return TxOrderKey{tx_ordering_class(hooks, params, tx), compute_txid(tx)};
}

bool tx_order_less(const FeatureHooks& hooks, const ChainParams& params, const Transaction& a,
                   const Transaction& b) {
    return tx_order_key(hooks, params, a) < tx_order_key(hooks, params, b);
}

namespace {

struct Candidate {
    TxOrderKey key;
    std::size_t position;
};

// Sorts, empties the mempool and keeps the first occurrence of each txid
// among the first L sorted entries. `txids`, when not empty, holds each
// candidate's txid, already known.
std::vector<Candidate> readmission_order(LoadedChain& chain,
                                         const std::vector<Transaction>& candidates,
                                         std::span<const Hash32> txids, const ChainParams& params) {
    std::vector<Candidate> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const TxOrderKey key =
            txids.empty() ? tx_order_key(*chain.hooks, params, candidates[i])
                          : TxOrderKey{tx_ordering_class(*chain.hooks, params, candidates[i]), txids[i]};
        order.push_back({key, i});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    chain.state.mempool.clear();
    const std::size_t limit = mempool_limit(params);
    std::vector<Candidate> kept;
    TxidSet seen;
    for (std::size_t i = 0; i < order.size() && i < limit; ++i) {
        if (seen.insert(order[i].key.txid).second) kept.push_back(order[i]);
    }
    return kept;
}

void readmission_passes(LoadedChain& chain, std::vector<Transaction>& candidates,
                        std::vector<Candidate> pending, const ChainParams& params) {
    std::vector<Transaction>& mempool = chain.state.mempool;
    // The candidates' signatures, across cores, before the ordered passes;
    // those this process verified already (on acceptance, in a template)
    // are only looked up.
    {
        std::vector<const Transaction*> offered;
        offered.reserve(pending.size());
        for (const Candidate& c : pending) offered.push_back(&candidates[c.position]);
        if (offered.size() > 1) preverify_transaction_signatures(offered, chain.hooks->feature_signatures());
    }
    auto index = std::make_shared<MempoolIndex>();
    index->order.reserve(pending.size());
    for (int pass = 0; pass < kMaxReadmissionPasses && !pending.empty(); ++pass) {
        std::vector<Candidate> failed;
        for (const Candidate& c : pending) {
            const Transaction& tx = candidates[c.position];
            if (check_mempool_candidate(chain, tx, c.key.txid, params, *index)) {
                mempool.push_back(std::move(candidates[c.position]));
                index->admitted(mempool.back(), c.key.txid, params);
            } else {
                failed.push_back(c);
            }
        }
        const bool admitted_any = failed.size() < pending.size();
        pending = std::move(failed);
        if (!admitted_any) break;
    }
    index->end_call();
    // The readmission built the new mempool's index as it went: keep it.
    chain.mempool_index.index = std::move(index);
}

void readmit_with_txids(LoadedChain& chain, std::vector<Transaction> candidates,
                        std::span<const Hash32> txids, const ChainParams& params) {
    std::vector<Candidate> pending = readmission_order(chain, candidates, txids, params);
    readmission_passes(chain, candidates, std::move(pending), params);
}

}  // namespace

void readmit_transactions(LoadedChain& chain, std::vector<Transaction> candidates,
                          const ChainParams& params) {
    readmit_with_txids(chain, std::move(candidates), {}, params);
}

void readmit_after_block(LoadedChain& chain, const TxidSet& mined, const ChainParams& params) {
    const MempoolIndex& index = kept_index(chain);
    std::vector<Transaction> candidates;
    std::vector<Hash32> txids;
    candidates.reserve(chain.state.mempool.size());
    txids.reserve(chain.state.mempool.size());
    for (std::size_t i = 0; i < chain.state.mempool.size(); ++i) {
        if (mined.contains(index.order[i])) continue;
        candidates.push_back(std::move(chain.state.mempool[i]));
        txids.push_back(index.order[i]);
    }
    chain.state.mempool.clear();
    readmit_with_txids(chain, std::move(candidates), txids, params);
}

std::vector<Transaction> collect_transactions_to_readmit(const ChainState& old_chain,
                                                         const ChainState& new_chain) {
    std::vector<Transaction> result;
    TxidSet in_result;
    auto take = [&](const Transaction& tx, const Hash32& txid) {
        if (in_result.insert(txid).second) result.push_back(tx);
    };
    for (const auto& tx : old_chain.mempool) take(tx, compute_txid(tx));
    for (const auto& tx : new_chain.mempool) take(tx, compute_txid(tx));

    // The last height at which both chains hold the same block.
    std::size_t fork = 0;
    const std::size_t common =
        std::min(old_chain.blocks.size(), new_chain.blocks.size());
    for (std::size_t h = 0; h < common; ++h) {
        if (hash_block_header(old_chain.blocks[h].header) !=
            hash_block_header(new_chain.blocks[h].header))
            break;
        fork = h;
    }

    // Every txid of the new chain, hashed only once a dropped block holds a
    // transaction to look up: a chain that only grows (or drops coinbases
    // alone) pays nothing for a new chain of any length.
    std::optional<TxidSet> in_new_chain;
    auto in_new = [&](const Hash32& txid) {
        if (!in_new_chain) {
            in_new_chain.emplace();
            for (const auto& block : new_chain.blocks)
                for (const auto& tx : block.transactions) in_new_chain->insert(compute_txid(tx));
        }
        return in_new_chain->contains(txid);
    };

    TxidSet taken;
    for (std::size_t h = fork + 1; h < old_chain.blocks.size(); ++h) {
        const auto& txs = old_chain.blocks[h].transactions;
        for (std::size_t i = 1; i < txs.size(); ++i) {
            const Hash32 txid = compute_txid(txs[i]);
            if (in_new(txid) || !taken.insert(txid).second) continue;
            take(txs[i], txid);
        }
    }
    return result;
}

bool txid_not_in_set(const TxidSet& set, const Transaction& tx) {
    return set.empty() || !set.contains(compute_txid(tx));
}

bool insert_txid_into_set(TxidSet& set, const Transaction& tx) {
    return !set.insert(compute_txid(tx)).second;
}

bool tx_has_txid(const Hash32& txid, const Transaction& tx) { return compute_txid(tx) == txid; }

}  // namespace vove
