#include "mining/block_template.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "assets/fee_rules.h"
#include "assets/ledger_rules.h"
#include "extensions/fee_rules.h"
#include "extensions/ledger_rules.h"
#include "ledger/block_checks.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/feature_state.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "mining/coinbase.h"
#include "pools/ledger_rules.h"

namespace vove {

// The set's entries point into the copies of the candidates kept beside it.
struct TemplateSignatures {
    Block candidates;
    VerifiedSignatures verified;
};

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// The state that the chosen transactions have left, which every later
// candidate is judged against.
struct WorkingState {
    UtxoMap utxos;
    YovBalances balances;
    GovernanceState governance;
};

// One candidate's checks, on its own copies of the feature states and an
// overlay of the working UTXO set. On success the copies are handed over so
// that the caller can make them the working state; on failure they are
// dropped and the working state never saw them.
struct CandidateResult {
    std::uint64_t net_fee = 0;
    YovBalances balances;
    GovernanceState governance;
};

Result<CandidateResult> try_candidate(const Transaction& tx, const Hash32& txid, UtxoOverlay& overlay,
                                      const WorkingState& working, const ChainState& chain,
                                      const ChainBefore& before, const Config& config,
                                      const std::optional<std::string>& payout) {
    const std::uint32_t height = before.height;
    VOVE_CHECK(check_yov_sale_mempool_policy(tx.outputs, config));
    const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, overlay, height, config));
    const std::uint64_t net = VOVE_TRY(tx_net_miner_fee(tx, fee, height, config));

    // Feature rules that judge a transaction against the chain (and, for
    // pools, the stored mempool). Conflicts between chosen transactions that
    // these cannot see are caught by the whole-block check of assemble_block.
    VOVE_CHECK(validate_zns_tx_in_context(tx, chain, before.features, height, config));
    VOVE_CHECK(validate_pool_tx_in_context(tx, chain, before.features, height, config));

    CandidateResult out{net, working.balances, working.governance};
    VOVE_TRY(check_tx_yov(tx, out.balances, overlay, height, config, payout));
    VOVE_CHECK(validate_infusion_tx_in_context(tx, chain, before.features, height, config));
    if (!collect_yov_sale_buys(tx.outputs, config.network.address_prefix).empty())
        VOVE_TRY(validate_yov_sale_buy_in_context(tx, chain, before.features, height, config));
    VOVE_CHECK(validate_library_tx_in_context(tx, chain, before.features, height, config));
    VOVE_CHECK(check_tx_governance(tx, out.governance, out.balances, overlay, before, config));
    VOVE_CHECK(overlay.apply(tx, height, false, &txid));
    return out;
}

}  // namespace

std::size_t template_examination_budget(std::uint64_t limit) {
    const std::uint64_t twice = limit > kU64Max / 2 ? kU64Max : 2 * limit;
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(twice, 256), 2048));
}

Result<BlockTemplate> select_block_template_txs(const ChainState& chain, const Config& config,
                                                std::uint32_t height,
                                                const std::optional<std::string>& miner_address) {
    // Feature states are rebuilt once per call (the fold is memoised by tip),
    // never per candidate.
    const auto features = VOVE_TRY(feature_state_at(chain, config));
    WorkingState working{chain.utxos, {}, {}};
    working.balances = VOVE_TRY(replay_yov_balances(config, *features));
    working.governance = VOVE_TRY(build_governance_state(config, *features));
    const ChainBefore before{chain.blocks, *features, chain.utxos, height};

    // Priority order: (class, txid), ties by mempool position.
    const std::vector<Transaction>& pool = chain.mempool;
    std::vector<std::size_t> order(pool.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<TxOrderKey> keys;
    if (pool.size() >= 2) {
        keys.reserve(pool.size());
        for (const Transaction& tx : pool) keys.push_back(tx_order_key(config, tx));
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }

    const std::uint64_t limit = config.consensus.max_block_transactions;
    const std::size_t budget = template_examination_budget(limit);

    // The signatures of the candidates that may be looked at are verified
    // across cores up front; the ordered checks then find them verified.
    // (Position 0 of a block is never examined for signatures.)
    auto signatures = std::make_shared<TemplateSignatures>();
    Block& candidates = signatures->candidates;
    const std::size_t lookahead = std::min(order.size(), budget);
    if (lookahead > 0 && limit > 1) {
        candidates.transactions.reserve(lookahead + 1);
        candidates.transactions.emplace_back();
        for (std::size_t i = 0; i < lookahead; ++i) candidates.transactions.push_back(pool[order[i]]);
    }
    preverify_block_signatures(std::span<const Block>(&candidates, 1), signatures->verified);
    const ScopedVerifiedSignatures installed(signatures->verified);

    BlockTemplate out;
    out.signatures = signatures;
    std::size_t examined = 0;
    for (const std::size_t index : order) {
        if (static_cast<std::uint64_t>(out.transactions.size()) + 1 >= limit) break;
        if (examined >= budget) break;
        ++examined;
        const Transaction& tx = pool[index];
        const Hash32 txid = keys.empty() ? compute_txid(tx) : keys[index].txid;
        UtxoOverlay overlay(working.utxos);
        auto result = try_candidate(tx, txid, overlay, working, chain, before, config, miner_address);
        if (!result) continue;  // skipped without a trace
        overlay.commit_to(working.utxos);
        working.balances = std::move(result->balances);
        working.governance = std::move(result->governance);
        out.total_fees = saturating_add(out.total_fees, result->net_fee);
        out.net_fees.push_back(result->net_fee);
        out.transactions.push_back(tx);
    }
    return out;
}

Result<std::uint64_t> block_reward(const Config& config, std::uint32_t height, std::uint64_t total_fees) {
    const std::uint64_t subsidy = block_subsidy(config, height);
    std::uint64_t reward = 0;
    if (__builtin_add_overflow(subsidy, total_fees, &reward)) return fail("reward overflow");
    return reward;
}

Result<AssembledBlock> assemble_block(const ChainState& chain, const Config& config,
                                      std::uint32_t height, const Address& miner,
                                      std::uint64_t extra_nonce, const BlockTemplate& tmpl,
                                      std::uint32_t time) {
    BlockHeader header;
    header.version = expected_block_version(config, height);
    header.prev_block_hash = chain_tip_hash(chain);
    header.time = time;
    header.bits = VOVE_TRY(next_required_bits(config, chain.blocks, height));
    header.nonce = 0;

    // The block with the coinbase for `fees` and the given transactions.
    auto build = [&](std::span<const Transaction> txs, std::uint64_t fees) -> Result<Block> {
        const std::uint64_t reward = VOVE_TRY(block_reward(config, height, fees));
        Block block;
        block.header = header;
        block.transactions.reserve(txs.size() + 1);
        block.transactions.push_back(VOVE_TRY(build_coinbase_tx(height, reward, miner, extra_nonce)));
        block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
        block.header.merkle_root = compute_block_merkle_root(block.transactions);
        return block;
    };

    const auto features = VOVE_TRY(feature_state_at(chain, config));
    const ChainBefore before{chain.blocks, *features, chain.utxos, height};
    auto check = [&](const Block& block) -> Status {
        auto txids = check_block_rules(block, hash_block_header(block.header), before, config,
                                       PowCheck::skipped);
        if (!txids) return fail(std::move(txids).error());
        return {};
    };

    Block full = VOVE_TRY(build(tmpl.transactions, tmpl.total_fees));
    // Every check below sees the same signatures: those the template already
    // verified, else all of them verified once here, across cores.
    VerifiedSignatures own;
    if (!tmpl.signatures) preverify_block_signatures(std::span<const Block>(&full, 1), own);
    const ScopedVerifiedSignatures installed(tmpl.signatures ? tmpl.signatures->verified : own);

    if (check(full)) return AssembledBlock{std::move(full), tmpl.total_fees};

    // Some chosen transactions break a rule of the whole block (a conflict
    // the per-candidate checks cannot see). Keep, in template order, each
    // one that the block with the ones kept so far still accepts.
    Block base = VOVE_TRY(build({}, 0));
    VOVE_CHECK(check(base));
    std::vector<Transaction> kept;
    std::uint64_t fees = 0;
    for (std::size_t i = 0; i < tmpl.transactions.size(); ++i) {
        const std::uint64_t net = i < tmpl.net_fees.size() ? tmpl.net_fees[i] : 0;
        kept.push_back(tmpl.transactions[i]);
        const std::uint64_t trial_fees = saturating_add(fees, net);
        auto trial = build(kept, trial_fees);
        if (trial && check(*trial)) {
            fees = trial_fees;
            base = std::move(*trial);
        } else {
            kept.pop_back();
        }
    }
    return AssembledBlock{std::move(base), fees};
}

}  // namespace vove
