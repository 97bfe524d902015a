#include "mining/block_template.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "config/config.h"
#include "ledger/block_checks.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/mempool.h"
#include "ledger/pow.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "mining/coinbase.h"

namespace vove {

// The set's entries point into the copies of the candidates kept beside it.
struct TemplateSignatures {
    Block candidates;
    VerifiedSignatures verified;
};

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// One candidate's checks on a copy of the features' running state and an
// overlay of the working UTXO set. On success the copy is handed over so
// that the caller can make it the running state; on failure it is dropped
// and the running state never saw the candidate.
struct CandidateResult {
    std::uint64_t net_fee = 0;
    std::unique_ptr<TxPass> pass;
};

Result<CandidateResult> try_candidate(const Transaction& tx, const Hash32& txid, UtxoOverlay& overlay,
                                      const TxPass& running, const LoadedChain& chain,
                                      const ChainBefore& before, const Config& config) {
    const FeatureHooks& hooks = *chain.hooks;
    const std::uint32_t height = before.height;
    VOVE_CHECK(hooks.mempool_policy(tx, config));
    const std::uint64_t fee = VOVE_TRY(check_tx_inputs(tx, overlay, height, config));
    const std::uint64_t net = VOVE_TRY(tx_net_miner_fee(tx, fee, height, hooks, config));
    CandidateResult out{net, running.clone()};
    VOVE_CHECK(out.pass->check_candidate(tx, overlay, chain.state, before, config));
    VOVE_CHECK(overlay.apply(tx, height, false, &txid));
    return out;
}

}  // namespace

std::size_t template_examination_budget(std::uint64_t limit) {
    const std::uint64_t twice = limit > kU64Max / 2 ? kU64Max : 2 * limit;
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(twice, 256), 2048));
}

Result<BlockTemplate> select_block_template_txs(const LoadedChain& loaded, const Config& config,
                                                std::uint32_t height,
                                                const std::optional<std::string>& miner_address) {
    const ChainState& chain = loaded.state;
    // The features' state is started once per call from the chain's fold,
    // never per candidate.
    const ChainBefore before{chain.blocks, loaded.features, chain.utxos, height};
    std::unique_ptr<TxPass> running = VOVE_TRY(loaded.hooks->start_tx_pass(before, config, miner_address));
    UtxoMap working = chain.utxos;

    // Priority order: (class, txid), ties by mempool position.
    const std::vector<Transaction>& pool = chain.mempool;
    std::vector<std::size_t> order(pool.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<TxOrderKey> keys;
    if (pool.size() >= 2) {
        keys.reserve(pool.size());
        for (const Transaction& tx : pool) keys.push_back(tx_order_key(*loaded.hooks, config, tx));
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
    // Remembered for the process too: connecting the block and readmitting
    // the rest of the mempool then find them verified.
    preverify_block_signatures(std::span<const Block>(&candidates, 1), signatures->verified,
                               loaded.hooks->feature_signatures(), RememberSignatures::yes);
    const ScopedVerifiedSignatures installed(signatures->verified);

    BlockTemplate out;
    out.signatures = signatures;
    // The block check's own rules on each further transaction, so that the
    // chosen ones pass it by construction: no second coinbase, no txid twice
    // (a pool share changes no coins, so the overlay alone would let a
    // repeat through).
    TxidSet chosen;
    std::size_t examined = 0;
    for (const std::size_t index : order) {
        if (static_cast<std::uint64_t>(out.transactions.size()) + 1 >= limit) break;
        if (examined >= budget) break;
        ++examined;
        const Transaction& tx = pool[index];
        const Hash32 txid = keys.empty() ? compute_txid(tx) : keys[index].txid;
        if (is_coinbase_shaped(tx) || chosen.contains(txid)) continue;
        UtxoOverlay overlay(working);
        auto result = try_candidate(tx, txid, overlay, *running, loaded, before, config);
        if (!result) continue;  // skipped without a trace
        overlay.commit_to(working);
        chosen.insert(txid);
        running = std::move(result->pass);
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

Result<AssembledBlock> assemble_block(const LoadedChain& loaded, const Config& config,
                                      std::uint32_t height, const Address& miner,
                                      std::uint64_t extra_nonce, const BlockTemplate& tmpl,
                                      std::uint32_t time) {
    const CoinbaseForReward coinbase = [&](std::uint64_t reward) {
        return build_coinbase_tx(height, reward, miner, extra_nonce);
    };
    return assemble_block_with(loaded, config, height, coinbase, tmpl, time);
}

Result<AssembledBlock> assemble_block_with(const LoadedChain& loaded, const Config& config,
                                           std::uint32_t height, const CoinbaseForReward& coinbase,
                                           const BlockTemplate& tmpl, std::uint32_t time) {
    const ChainState& chain = loaded.state;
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
        block.transactions.push_back(VOVE_TRY(coinbase(reward)));
        block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
        block.header.merkle_root = compute_block_merkle_root(block.transactions);
        return block;
    };

    const ChainBefore before{chain.blocks, loaded.features, chain.utxos, height};
    auto check = [&](const Block& block) -> Status {
        auto txids = check_block_rules(block, hash_block_header(block.header), before,
                                       *loaded.hooks, config, PowCheck::skipped);
        if (!txids) return fail(std::move(txids).error());
        return {};
    };

    Block full = VOVE_TRY(build(tmpl.transactions, tmpl.total_fees));
    // Every check below sees the same signatures: those the template already
    // verified, else all of them verified once here, across cores.
    VerifiedSignatures own;
    if (!tmpl.signatures)
        preverify_block_signatures(std::span<const Block>(&full, 1), own,
                                   loaded.hooks->feature_signatures());
    const ScopedVerifiedSignatures installed(tmpl.signatures ? tmpl.signatures->verified : own);

    if (check(full)) return AssembledBlock{std::move(full), tmpl.total_fees};

    // The template chose each transaction with the block's own rules, so
    // this is reached only when a rule of the whole block disagrees with the
    // candidate check that admitted one (a fault in that rule). Rather than
    // hash a block that would be refused, keep, in template order, each one
    // that the block with the ones kept so far still accepts.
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
