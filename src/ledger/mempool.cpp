#include "ledger/mempool.h"

#include <algorithm>
#include <numeric>

#include "assets/fee_rules.h"
#include "assets/ledger_rules.h"
#include "extensions/fee_rules.h"
#include "extensions/ledger_rules.h"
#include "ledger/encoding.h"
#include "ledger/feature_state.h"
#include "ledger/tx_checks.h"
#include "pools/ledger_rules.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::size_t kMaxMempoolTransactions = 20000;
constexpr int kMaxReadmissionPasses = 8;

using OutPointSet = std::unordered_set<OutPoint, OutPointHasher>;

// What acceptance scans the mempool for, built once and kept in step while
// a readmission admits transaction after transaction.
struct MempoolIndex {
    TxidSet txids;
    OutPointSet spent;

    static MempoolIndex of(const std::vector<Transaction>& mempool) {
        MempoolIndex index;
        index.txids.reserve(mempool.size());
        for (const auto& tx : mempool) index.add(tx, compute_txid(tx));
        return index;
    }
    void add(const Transaction& tx, const Hash32& txid) {
        txids.insert(txid);
        for (const auto& in : tx.inputs)
            if (!in.previous_output.is_null()) spent.insert(in.previous_output);
    }
};

// Every rule of acceptance but the append; `index` describes chain.mempool.
Status check_mempool_candidate(const ChainState& chain, const Transaction& tx, const Hash32& txid,
                               const Config& config, const MempoolIndex& index,
                               const FeatureState& features) {
    if (chain.mempool.size() >= mempool_limit(config)) return fail("mempool full");
    if (index.txids.contains(txid)) return fail("duplicate mempool tx");
    VOVE_CHECK(check_yov_sale_mempool_policy(tx.outputs, config));
    const bool pool_share = is_pool_share_tx(tx);
    if (!pool_share) {
        for (const auto& in : tx.inputs) {
            if (!in.previous_output.is_null() && index.spent.contains(in.previous_output))
                return fail("mempool double spend");
        }
    }
    // The height the transaction would be mined at, as connect_block counts it.
    const std::uint32_t height = chain_tip_height(chain) + 1;
    const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, chain.utxos, height, config));
    const std::uint64_t burn = VOVE_TRY(melt_burn_atoms(config, tx.outputs, height));
    if (fee < burn) return fail("ZAV melt burn exceeds transaction input-output delta");
    const std::uint64_t net = fee - burn;

    VOVE_CHECK(validate_pool_tx_in_context(tx, chain, features, height, config));
    const u128 yov_fee = VOVE_TRY(validate_yov_tx_in_context(tx, chain, features, height, config));
    VOVE_CHECK(validate_infusion_tx_in_context(tx, chain, features, height, config));
    const std::uint64_t sale_fee =
        VOVE_TRY(validate_yov_sale_buy_in_context(tx, chain, features, height, config));
    const std::uint64_t zns_fee = VOVE_TRY(zns_miner_fee_split(config, tx.outputs, height));
    const std::uint64_t lib_fee = VOVE_TRY(library_fee(config, tx.outputs, height));

    std::uint64_t required = 0;
    if (__builtin_add_overflow(zns_fee, lib_fee, &required) ||
        __builtin_add_overflow(required, sale_fee, &required))
        return fail("extra miner fee overflow");
    if (net < required)
        return fail(cat("miner fee underpayment: required ", required, " atoms as block fee, got ",
                        net));
    const bool floor_waived = pool_share ||
                              is_blast_claim_tx(tx.inputs, config.network.address_prefix) ||
                              yov_fee != 0;
    if (!floor_waived && net < config.mempool.min_relay_fee_atoms)
        return fail("fee below min relay fee");

    VOVE_CHECK(validate_zns_tx_in_context(tx, chain, features, height, config));
    VOVE_CHECK(validate_library_tx_in_context(tx, chain, features, height, config));
    VOVE_CHECK(validate_governance_tx_in_context(tx, chain, features, height, config));
    return {};
}

}  // namespace

std::size_t mempool_limit(const Config& config) {
    const std::uint64_t n = std::max<std::uint64_t>(config.mempool.max_transactions, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxMempoolTransactions));
}

Result<Hash32> accept_to_mempool(ChainState& chain, Transaction tx, const Config& config) {
    if (chain.mempool.size() >= mempool_limit(config)) return fail("mempool full");
    const Hash32 txid = compute_txid(tx);
    const MempoolIndex index = MempoolIndex::of(chain.mempool);
    if (index.txids.contains(txid)) return fail("duplicate mempool tx");
    const auto features = VOVE_TRY(feature_state_at(chain, config));
    VOVE_CHECK(check_mempool_candidate(chain, tx, txid, config, index, *features));
    chain.mempool.push_back(std::move(tx));
    return txid;
}

std::vector<Transaction> admit_mempool_batch(ChainState& chain,
                                             std::span<const Transaction> candidates,
                                             const Config& config) {
    std::vector<Transaction> admitted;
    const std::size_t look = std::min(candidates.size(), mempool_limit(config));
    if (look == 0) return admitted;
    MempoolIndex index = MempoolIndex::of(chain.mempool);
    auto features = feature_state_at(chain, config);
    for (std::size_t i = 0; i < look; ++i) {
        const Transaction& candidate = candidates[i];
        const Hash32 txid = compute_txid(candidate);
        if (index.txids.contains(txid)) continue;
        // A chain whose feature state cannot be folded admits nothing.
        if (!features) continue;
        if (!check_mempool_candidate(chain, candidate, txid, config, index, **features)) continue;
        chain.mempool.push_back(candidate);
        index.add(candidate, txid);
        admitted.push_back(candidate);
    }
    return admitted;
}

std::uint32_t tx_ordering_class(const Config& config, const Transaction& tx) {
    const std::string_view prefix = config.network.address_prefix;
    if (is_pool_share_tx(tx)) return 0;
    if (!collect_yov_sale_buys(tx.outputs, prefix).empty()) return 1;
    if (!collect_infusion_actions(tx.outputs, prefix).empty()) return 2;
    if (!collect_yov_transfers(tx.outputs, prefix).empty() ||
        !collect_yov_conversions(tx.outputs, prefix).empty())
        return 3;
    if (is_blast_claim_tx(tx.inputs, prefix)) return 4;
    if (!collect_library_actions(tx.outputs, config).empty()) return 5;
    return 16;
}

TxOrderKey tx_order_key(const Config& config, const Transaction& tx) {
    return TxOrderKey{tx_ordering_class(config, tx), compute_txid(tx)};
}

bool tx_order_less(const Config& config, const Transaction& a, const Transaction& b) {
    return tx_order_key(config, a) < tx_order_key(config, b);
}

namespace {

struct Candidate {
    TxOrderKey key;
    std::size_t position;
};

// Sorts, empties the mempool and keeps the first occurrence of each txid
// among the first L sorted entries.
std::vector<Candidate> readmission_order(ChainState& chain, const std::vector<Transaction>& candidates,
                                         const Config& config) {
    std::vector<Candidate> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        order.push_back({tx_order_key(config, candidates[i]), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    chain.mempool.clear();
    const std::size_t limit = mempool_limit(config);
    std::vector<Candidate> kept;
    TxidSet seen;
    for (std::size_t i = 0; i < order.size() && i < limit; ++i) {
        if (seen.insert(order[i].key.txid).second) kept.push_back(order[i]);
    }
    return kept;
}

void readmission_passes(ChainState& chain, std::vector<Transaction>& candidates,
                        std::vector<Candidate> pending, const Config& config,
                        const FeatureState& features) {
    MempoolIndex index;
    for (int pass = 0; pass < kMaxReadmissionPasses && !pending.empty(); ++pass) {
        std::vector<Candidate> failed;
        for (const Candidate& c : pending) {
            const Transaction& tx = candidates[c.position];
            if (check_mempool_candidate(chain, tx, c.key.txid, config, index, features)) {
                chain.mempool.push_back(std::move(candidates[c.position]));
                index.add(chain.mempool.back(), c.key.txid);
            } else {
                failed.push_back(c);
            }
        }
        const bool admitted_any = failed.size() < pending.size();
        pending = std::move(failed);
        if (!admitted_any) break;
    }
}

}  // namespace

void readmit_transactions(ChainState& chain, std::vector<Transaction> candidates,
                          const Config& config) {
    std::vector<Candidate> pending = readmission_order(chain, candidates, config);
    if (pending.empty()) return;
    auto features = feature_state_at(chain, config);
    // A chain whose feature state cannot be folded admits nothing.
    if (!features) return;
    readmission_passes(chain, candidates, std::move(pending), config, **features);
}

void readmit_transactions(ChainState& chain, std::vector<Transaction> candidates,
                          const Config& config, const FeatureState& at_tip) {
    std::vector<Candidate> pending = readmission_order(chain, candidates, config);
    readmission_passes(chain, candidates, std::move(pending), config, at_tip);
}

void rebuild_mempool(ChainState& chain, const Config& config) {
    readmit_transactions(chain, chain.mempool, config);
}

void rebuild_mempool(ChainState& chain, const Config& config, const FeatureState& at_tip) {
    readmit_transactions(chain, chain.mempool, config, at_tip);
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

    TxidSet in_new_chain;
    for (const auto& block : new_chain.blocks)
        for (const auto& tx : block.transactions) in_new_chain.insert(compute_txid(tx));

    TxidSet taken;
    for (std::size_t h = fork + 1; h < old_chain.blocks.size(); ++h) {
        const auto& txs = old_chain.blocks[h].transactions;
        for (std::size_t i = 1; i < txs.size(); ++i) {
            const Hash32 txid = compute_txid(txs[i]);
            if (in_new_chain.contains(txid) || !taken.insert(txid).second) continue;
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
