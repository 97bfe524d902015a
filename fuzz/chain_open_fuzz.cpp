// What a run does with a chain.json that parses: the fast loader and the
// full replay, under the regtest configuration (trivial proof of work, so
// mutated headers still reach the later rules) with a coinbase maturity of
// one block, so a short seed chain holds spends; or, for a record whose
// block 0 is its genesis, under the short schedule (schedule_configs.h: a
// halving every six blocks, a retarget every four), which no shipped
// configuration lets a short chain reach. Judged:
// - the fast loader accepts exactly when the harness's own reading of its
//   structural checks passes (network, a first block, the genesis built
//   here, the last 96 header links hashed here, no outpoint stored twice),
//   and when it refuses, it names the first check that failed;
// - what it accepts is the stored record as stored: network, blocks and
//   mempool unchanged, and every stored coin under its outpoint, no other;
// - every file the full replay accepts, the fast loader accepts with an
//   equal state (network, blocks, mempool, coins).
// The converse is no fault: the fast loader trusts the stored coins, proof
// of work, signatures and every link below the last 96, so it may accept a
// file the replay refuses.
// And what the loaders must take: where the harness's own judge
// (chain_oracle.h) accepts the blocks read, none carrying a feature record
// it does not model (take_judge.h), the chain.json the harness writes of
// them itself (own_chain_json.h: those blocks, the coins the judge made, no
// mempool) opens through both loaders to those blocks. And what the full
// replay must refuse: a chain the judge refuses at a block that carries
// Rurud vault or claim records.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "config/config.h"
#include "json_support.h"
#include "ledger/chain_open.h"
#include "ledger/storage.h"
#include "lib/features.h"
#include "chain_oracle.h"
#include "claim_judge.h"
#include "fixture_chain.h"
#include "oracle_bytes.h"
#include "own_chain_json.h"
#include "regtest_config.h"
#include "schedule_configs.h"
#include "take_judge.h"

namespace vove::fuzz {
namespace {

// A configuration a record may run under, with what the judge holds it to.
struct RunRules {
    Config config;
    Block genesis;
    ChainRules rules;
    Hash32 genesis_hash{};

    explicit RunRules(Config c)
        : config(std::move(c)), genesis(fixture_genesis(config)), rules(chain_rules_of(config)),
          genesis_hash(judge::block_id(genesis.header)) {}
};

const RunRules& regtest_rules() {
    static const RunRules rules = [] {
        Config c = shipped_regtest_config();
        c.consensus.coinbase_maturity = 1;
        return RunRules(std::move(c));
    }();
    return rules;
}

const RunRules& schedule_rules() {
    static const RunRules rules(schedule_config(regtest_rules().config));
    return rules;
}

// The schedule's rules for a record that starts at its genesis block, the
// regtest ones for any other.
const RunRules& rules_of(const PersistedChainState& record) {
    const RunRules& schedule = schedule_rules();
    if (!record.blocks.empty() && record.blocks.front() == schedule.genesis) return schedule;
    return regtest_rules();
}

constexpr std::size_t kLinkWindow = 96;

// The error the fast loader owes this record, in the order it checks; none
// when every check passes. The mainnet checkpoint has no part here: the
// harness runs on regtest, where no block is fixed by hash.
std::optional<std::string> expected_refusal(const PersistedChainState& record, const Config& config,
                                            const Block& genesis) {
    if (record.network != config.network.name) return "network mismatch";
    if (record.blocks.empty()) return "empty persisted chain";
    if (!(record.blocks.front() == genesis)) return "genesis mismatch";
    const std::size_t n = record.blocks.size();
    for (std::size_t h = n > kLinkWindow + 1 ? n - kLinkWindow : 1; h < n; ++h) {
        if (judge::block_id(record.blocks[h - 1].header) != record.blocks[h].header.prev_block_hash)
            return "recent chain link mismatch at #" + std::to_string(h);
    }
    std::set<std::pair<Hash32, std::uint32_t>> seen;
    for (const PersistedUtxo& entry : record.utxos) {
        if (!seen.emplace(entry.outpoint.txid, entry.outpoint.vout).second) return "duplicate persisted UTXO";
    }
    return std::nullopt;
}

// The accepted state is the record as stored, its coins keyed by outpoint.
void check_as_stored(const ChainState& state, const PersistedChainState& record) {
    check(state.network == record.network, "the fast loader changed the network");
    check(state.blocks == record.blocks, "the fast loader changed the blocks");
    check(state.mempool == record.mempool, "the fast loader changed the mempool");
    check(state.utxos.size() == record.utxos.size(), "the fast loader holds another number of coins than stored");
    for (const PersistedUtxo& entry : record.utxos) {
        const auto it = state.utxos.find(entry.outpoint);
        check(it != state.utxos.end(), "the fast loader dropped a stored coin");
        check(it->second == entry.coin, "the fast loader changed a stored coin");
    }
}

// Both loaders open the harness's own chain.json of a chain its judge
// accepts.
void check_valid_chain_opens(const PersistedChainState& record, const RunRules& run) {
    const Config& config = run.config;
    const Block& genesis = run.genesis;
    // The judge knows genesis by its hash alone; the loaders hold every
    // stored chain to the whole block.
    if (record.network != config.network.name || record.blocks.empty() || !(record.blocks.front() == genesis) ||
        !std::ranges::all_of(record.blocks, [&](const Block& b) { return modelled_block(b, run.rules.address_prefix); }))
        return;
    const auto judged = judge_chain_verdict(record.blocks, run.genesis_hash, run.rules);
    if (!judged) return;
    must_take(cat("a valid chain of ", record.blocks.size(), " blocks"));
    const std::string text = own_chain_json(record.network, record.blocks, judged->coins);
    auto read = parse_chain_json(text);
    check(read.has_value(), "the reader refused the harness's chain.json of a valid chain: " +
                                (read ? std::string() : read.error().message()));
    auto fast = restore_chain_from_persisted(*read, config);
    check(fast.has_value(), "the fast loader refused the harness's chain.json of a valid chain: " +
                                (fast ? std::string() : fast.error().message()));
    check(fast->blocks == record.blocks, "the fast loader opened the harness's chain.json to other blocks");
    auto full = rebuild_chain_state(std::move(*read), config, feature_hooks());
    check(full.has_value(), "the full replay refused the harness's chain.json of a valid chain: " +
                                (full ? std::string() : full.error().display_chain()));
    check(full->state.blocks == record.blocks, "the full replay opened the harness's chain.json to other blocks");
}

// A chain the judge refuses at a block that carries Rurud records
// (claim_judge.h), every block below it whole, is one the full replay must
// refuse too: a claim carries no signature, so a rule the replay loosens
// lets anyone take a vault's coins. A time past the clock aside: a stored
// chain is not held to the clock.
void check_rurud_refused(const PersistedChainState& record, const RunRules& run) {
    if (record.network != run.config.network.name || record.blocks.empty() || !(record.blocks.front() == run.genesis))
        return;
    const auto judged = judge_chain_verdict(record.blocks, run.genesis_hash, run.rules);
    if (judged || judged.error().why == kOracleTimeRule) return;
    const JudgeRefusal& refusal = judged.error();
    if (rurud::rurud_fault(refusal.why) ||
        std::ranges::any_of(record.blocks[refusal.height].transactions, rurud::carries_record))
        check(false, cat("the full replay accepted block ", refusal.height,
                         ", which holds Rurud records and which the judge refuses: ", refusal.why));
}

}  // namespace

void run_one(std::string_view input) {
    auto parsed = parse_chain_json(input);
    if (!parsed) return;
    const PersistedChainState record = *parsed;
    const RunRules& run = rules_of(record);
    const Config& config = run.config;
    const std::optional<std::string> refusal = expected_refusal(record, config, run.genesis);
    check_valid_chain_opens(record, run);

    auto fast = restore_chain_from_persisted(*parsed, config);
    if (refusal) {
        check(!fast, "the fast loader accepted a chain its checks refuse: " + *refusal);
        check(fast.error().message() == *refusal,
              "the fast loader refused with \"" + fast.error().message() + "\", not \"" + *refusal + "\"");
    } else {
        check(fast.has_value(), "the fast loader refused a chain its checks pass: " +
                                    (fast ? std::string() : fast.error().message()));
        check_as_stored(*fast, record);
    }

    auto full = rebuild_chain_state(std::move(*parsed), config, feature_hooks());
    if (!full) return;
    accepted();
    check_rurud_refused(record, run);
    check(fast.has_value(), "the fast loader refused a chain the full replay accepts");
    check(fast->network == full->state.network, "the loaders differ in the network");
    check(fast->blocks == full->state.blocks, "the loaders differ in the blocks");
    check(fast->mempool == full->state.mempool, "the loaders differ in the mempool");
    check(fast->utxos == full->state.utxos, "the loaders differ in the coins");
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
