#pragma once
// What a node must take of what its peers delivered, worked out by the
// harness's judge (chain_oracle.h) alone: a node that refuses a valid block
// splits from the network, and would pass every check of what it must not
// hold. A harness notes each `chain` page, `block`, `tx` and `mempool`
// line a connection delivered, and whether the connection's session was
// still open after its last line (a reply to a probe sent after it);
// `takes_of` then names what a correct node must hold afterwards, and
// `check_takes` fails when chain.json does not.
//
// The sessions run at once, so the harness cannot know the tip a delivery
// met. It works out every chain the node could have held meanwhile: the
// chain it started from and each prefix the judge accepts of a delivery put
// on one of those, when that prefix has more work than the start (or as
// much, from a trusted peer that may swap to a tip of equal work). A take
// is required only where those chains lie on one line (each a prefix of the
// longest), so every tip the delivery could have met is below it:
//
// - a chain: a delivery whose blocks all carry nothing the judge does not
//   model (modelled_block: Rurud vaults and claims it does), at most
//   `max_blocks_per_message` of them, each with a time within the allowed
//   drift of the clock before it was sent, on a connection still open after
//   it; a page starting at or below the height after the start's tip, a
//   `block` whose parent is the start's tip; the chain it makes judged
//   whole, with more work than the start.
//   The node must then end with at least that chain's work. The cases the
//   node may decline are left out by the conditions: a `block` whose parent
//   is not its tip, a page from past its next height, an untrusted fork of
//   equal work (or any fork: it does not extend the tip the node held), a
//   session ended before the delivery (its score, a line over the limit,
//   the partial-line budget, a duplicate or the inbound cap: no probe reply).
// - a payment: a plain `tx` (or one of the first transactions of a
//   `mempool` message the node looks at) the judge accepts against every
//   chain above, spending coins confirmed and mature in each, with a fee of
//   at least `min_relay_fee`, spending nothing another delivered or waiting
//   transaction spends, not waiting already, while all the input's
//   transactions fit the mempool's limit. It must end in the mempool or in
//   a block of the node's chain.
//
//   TakeLedger ledger;
//   ledger.sent(connection, line, trusted);   // each whole line, before it is written
//   ledger.probed(connection, answered);      // the probe after a connection's last line
//   const Takes takes = takes_of(start, waiting, ledger, take_rules);
//   check_takes(takes, judge_stored_chain(chain_json, genesis, rules));

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "ledger/records.h"
#include "p2p/wire.h"
#include "platform/clock.h"
#include "util/text.h"
#include "chain_oracle.h"
#include "driver.h"
#include "oracle_bytes.h"

namespace vove::fuzz {

// Whether a transaction carries nothing the judge does not model: not a
// pool share, every output paying to a key hash (the features' records
// ride in outputs of other scripts), and (but for a coinbase) every input
// framed as a key and a signature. Given the network's address prefix, a
// Rurud vault output and a claim's one input count as modelled too: the
// judge reads them (claim_judge.h).
inline bool modelled_tx(const Transaction& tx, std::string_view rurud_prefix) {
    if (tx.version == kOracleShareVersion) return false;
    const auto vault = [&](const Bytes& script) {
        return !rurud_prefix.empty() && rurud::vault_of(script, rurud_prefix).has_value();
    };
    for (const TxOut& out : tx.outputs)
        if (!judge::paid_key_hash(out.script_pubkey) && !vault(out.script_pubkey)) return false;
    if (oracle_coinbase_shaped(tx)) {
        // A pool block names its pool in its coinbase's script.
        const Bytes& script = tx.inputs[0].signature_script;
        static constexpr std::string_view kPoolBlock = "POOLBLOCK";
        return std::search(script.begin(), script.end(), kPoolBlock.begin(), kPoolBlock.end()) == script.end();
    }
    if (!rurud_prefix.empty() && rurud::claim_of(tx, rurud_prefix)) return true;
    for (const TxIn& in : tx.inputs)
        if (!judge::signature_parts(in.signature_script)) return false;
    return true;
}

inline bool plain_tx(const Transaction& tx) { return modelled_tx(tx, {}); }
inline bool plain_block(const Block& block) { return std::ranges::all_of(block.transactions, plain_tx); }
// A block the judge models whole, vaults and claims included.
inline bool modelled_block(const Block& block, std::string_view rurud_prefix) {
    return std::ranges::all_of(block.transactions, [&](const Transaction& tx) { return modelled_tx(tx, rurud_prefix); });
}

// The work of `blocks` as the judge sums it (blocks naming no target add
// none: the judge refuses them anyway).
inline mpz_class oracle_work(std::span<const Block> blocks) {
    const mpz_class two256 = mpz_class(1) << 256;
    mpz_class work = 0;
    for (const Block& block : blocks)
        if (const auto target = oracle_target(block.header.bits)) work += two256 / (*target + 1);
    return work;
}

// The figures the take is judged by, besides the judge's own.
struct TakeRules {
    ChainRules rules;
    Hash32 genesis{};
    std::uint64_t max_blocks_per_message = 0;
    // min(max(`mempool.max_transactions`, 1), the node's ceiling); 0 where
    // no payment is judged.
    std::uint64_t mempool_limit = 0;
    // How many of a `mempool` message's transactions the node looks at.
    std::uint64_t mempool_message_take = 0;
    std::uint64_t min_relay_fee = 0;
};

// What one input delivered, connection by connection.
class TakeLedger {
public:
    struct Chain {
        std::size_t connection = 0;
        bool page = true;  // a `chain` page; else a `block`
        std::uint32_t start = 0;
        std::vector<Block> blocks;
        std::uint64_t sent_unix = 0;
        bool trusted = false;
    };
    struct Payment {
        std::size_t connection = 0;
        Transaction tx;
        bool looked_at = true;  // false past the node's look into a `mempool` message
    };

    explicit TakeLedger(std::uint64_t mempool_message_take = 0) : mempool_message_take_(mempool_message_take) {}

    // A whole line (its line feed or not) a connection sends, noted before
    // it is written. Lines that are no such message are passed over.
    void sent(std::size_t connection, std::string_view line, bool trusted) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        // A line again on one connection delivers nothing new (a flood of
        // copies is judged once).
        const Hash32 digest = judge::single_sha({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
        if (!seen_.emplace(connection, digest).second) return;
        auto decoded = decode_wire_message(line);
        if (!decoded) return;
        const std::uint64_t now = platform::unix_time_secs();
        if (auto* page = std::get_if<msg::Chain>(&*decoded)) {
            chains_.push_back(Chain{connection, true, page->start_height, std::move(page->blocks), now, trusted});
        } else if (auto* one = std::get_if<msg::Block>(&*decoded)) {
            chains_.push_back(Chain{connection, false, 0, {std::move(one->block)}, now, trusted});
        } else if (auto* tx = std::get_if<msg::Tx>(&*decoded)) {
            payments_.push_back(Payment{connection, std::move(tx->tx)});
        } else if (auto* pool = std::get_if<msg::Mempool>(&*decoded)) {
            for (std::size_t i = 0; i < pool->txs.size(); ++i)
                payments_.push_back(Payment{connection, std::move(pool->txs[i]), i < mempool_message_take_});
        } else {
            return;
        }
        connections_.insert(connection);
    }

    // Whether the session of `connection` answered a probe sent after its
    // last line: it was open for every line before.
    void probed(std::size_t connection, bool answered) {
        if (answered) open_.insert(connection);
    }

    // The connections that delivered a chain or a payment.
    const std::set<std::size_t>& delivering() const { return connections_; }
    bool open(std::size_t connection) const { return open_.contains(connection); }
    const std::vector<Chain>& chains() const { return chains_; }
    const std::vector<Payment>& payments() const { return payments_; }

private:
    std::uint64_t mempool_message_take_;
    std::vector<Chain> chains_;
    std::vector<Payment> payments_;
    std::set<std::size_t> connections_;
    std::set<std::size_t> open_;
    std::set<std::pair<std::size_t, Hash32>> seen_;
};

// What a correct node must hold afterwards.
struct Takes {
    struct ChainTake {
        std::string what;
        mpz_class work;
    };
    struct PaymentTake {
        std::string what;
        Hash32 txid{};
    };
    std::vector<ChainTake> chains;
    std::vector<PaymentTake> payments;
    bool any() const { return !chains.empty() || !payments.empty(); }
};

namespace take_detail {

// The longest chain the node could have held, every other one a prefix
// of it; `forked` once two of them part.
struct ChainLine {
    std::vector<Block> blocks;
    std::vector<Hash32> hashes;
    std::map<Hash32, std::size_t> heights;
    bool forked = false;

    void extend_to(std::vector<Block> longer) {
        for (std::size_t h = hashes.size(); h < longer.size(); ++h) {
            hashes.push_back(oracle_header_hash(longer[h].header));
            heights.emplace(hashes.back(), h);
        }
        blocks = std::move(longer);
    }
};

// The chain delivery `d` makes on the line's blocks; none while it cannot
// be put on them (a page from past their next height, a block whose parent
// they do not hold).
inline std::optional<std::vector<Block>> chain_made(const TakeLedger::Chain& d, const ChainLine& line) {
    std::size_t below = 0;
    if (d.page) {
        if (d.start > line.blocks.size()) return std::nullopt;
        below = d.start;
    } else {
        const auto parent = line.heights.find(d.blocks.front().header.prev_block_hash);
        if (parent == line.heights.end()) return std::nullopt;
        below = parent->second + 1;
    }
    std::vector<Block> made(line.blocks.begin(), line.blocks.begin() + static_cast<std::ptrdiff_t>(below));
    made.insert(made.end(), d.blocks.begin(), d.blocks.end());
    return made;
}

}  // namespace take_detail

// `start`: the node's chain before the input; `waiting`: its mempool then.
inline Takes takes_of(std::span<const Block> start, std::span<const Transaction> waiting, const TakeLedger& ledger,
                      const TakeRules& r) {
    Takes takes;
    const auto& chains = ledger.chains();
    take_detail::ChainLine line;
    line.extend_to({start.begin(), start.end()});
    const mpz_class start_work = oracle_work(start);
    // The line's chains, grown until no delivery adds one.
    std::vector<bool> placed(chains.size(), false);
    // Each delivery's chain and the length of its prefix the judge accepts.
    std::vector<std::pair<std::vector<Block>, std::size_t>> made(chains.size());
    for (bool grew = true; grew && !line.forked;) {
        grew = false;
        for (std::size_t i = 0; i < chains.size() && !line.forked; ++i) {
            const TakeLedger::Chain& d = chains[i];
            if (placed[i] || d.blocks.empty()) continue;
            auto chain = take_detail::chain_made(d, line);
            if (!chain) continue;
            placed[i] = true;
            const auto verdict = judge_chain_verdict(*chain, r.genesis, r.rules);
            // The judge knows genesis by its hash alone; a node holds a page
            // from height 0 to the whole block.
            const std::size_t valid =
                !(chain->front() == start.front()) ? 0 : verdict ? chain->size() : verdict.error().height;
            const std::span<const Block> held(chain->data(), valid);
            const mpz_class work = oracle_work(held);
            const bool holdable = d.trusted ? work >= start_work : work > start_work;
            std::size_t parts = 0;  // where it leaves the line
            while (parts < valid && parts < line.hashes.size() &&
                   oracle_header_hash((*chain)[parts].header) == line.hashes[parts])
                ++parts;
            if (holdable && parts < valid && parts < line.hashes.size()) line.forked = true;
            else if (holdable && valid > line.blocks.size()) {
                line.extend_to({chain->begin(), chain->begin() + static_cast<std::ptrdiff_t>(valid)});
                grew = true;
            }
            made[i] = {std::move(*chain), valid};
        }
    }
    if (line.forked) return takes;

    for (std::size_t i = 0; i < chains.size(); ++i) {
        const TakeLedger::Chain& d = chains[i];
        const auto& [chain, valid] = made[i];
        if (!placed[i] || !ledger.open(d.connection) || d.blocks.size() > r.max_blocks_per_message) continue;
        if (valid != chain.size() || chain.size() <= start.size()) continue;
        const std::size_t first = chain.size() - d.blocks.size();
        // A page at or below the next height, a block on the start's tip.
        if (d.page ? first > start.size() : first != start.size()) continue;
        const std::uint64_t latest = d.sent_unix + r.rules.max_future_secs;
        if (!std::ranges::all_of(d.blocks, [&](const Block& b) {
                return modelled_block(b, r.rules.address_prefix) && b.header.time <= latest;
            }))
            continue;
        const mpz_class work = oracle_work(chain);
        if (work <= start_work) continue;
        takes.chains.push_back({cat(d.page ? "a page of " : "a block of ", d.blocks.size(), " to height ",
                                         chain.size() - 1, " on connection ", d.connection),
                                work});
    }

    // Coins confirmed in every chain of the line: made below the start's
    // next height, spent nowhere on the line.
    const JudgedChain judged = judge_chain(line.blocks, r.genesis, r.rules);
    const auto next = static_cast<std::uint32_t>(start.size());
    std::map<std::pair<Hash32, std::uint32_t>, std::set<Hash32>> spenders;
    std::set<Hash32> all, waiting_ids;
    const auto note = [&](const Transaction& tx, const Hash32& id) {
        all.insert(id);
        for (const TxIn& in : tx.inputs) spenders[{in.previous_output.txid, in.previous_output.vout}].insert(id);
    };
    for (const Transaction& tx : waiting) {
        const Hash32 id = judge::txid(tx);
        waiting_ids.insert(id);
        note(tx, id);
    }
    for (const auto& p : ledger.payments()) note(p.tx, judge::txid(p.tx));
    if (all.size() > r.mempool_limit) return takes;
    for (const auto& p : ledger.payments()) {
        const Transaction& tx = p.tx;
        if (!p.looked_at || !ledger.open(p.connection) || !plain_tx(tx) || oracle_coinbase_shaped(tx)) continue;
        if (tx.inputs.empty() || tx.outputs.empty() || tx.outputs.size() > 260 || oracle_amounts_fault(r.rules, tx))
            continue;
        const Hash32 id = judge::txid(tx);
        if (waiting_ids.contains(id)) continue;
        std::set<std::pair<Hash32, std::uint32_t>> outpoints;
        for (const TxIn& in : tx.inputs) outpoints.emplace(in.previous_output.txid, in.previous_output.vout);
        if (outpoints.size() != tx.inputs.size()) continue;
        mpz_class paid_in = 0;
        bool sound = true;
        for (std::size_t i = 0; i < tx.inputs.size() && sound; ++i) {
            const OutPoint& out = tx.inputs[i].previous_output;
            const auto coin = judged.coins.find({out.txid, out.vout});
            sound = coin != judged.coins.end() && coin->second.height < next &&
                    (!coin->second.coinbase || next - coin->second.height >= r.rules.coinbase_maturity) &&
                    spenders[{out.txid, out.vout}] == std::set<Hash32>{id} && oracle_key_signed(tx, i, coin->second.script);
            if (sound) paid_in += coin->second.value;
        }
        if (!sound) continue;
        mpz_class paid_out = 0;
        for (const TxOut& o : tx.outputs) paid_out += o.value;
        if (paid_in < paid_out + r.min_relay_fee) continue;
        takes.payments.push_back({cat("payment ", hash_to_hex(id), " on connection ", p.connection), id});
    }
    return takes;
}

// Fails unless `now` (the node's chain.json as the judge read it) holds
// at least the work of every chain in `takes`, and each payment in its
// mempool or one of its blocks.
inline void check_takes(const Takes& takes, const JudgedChain& now) {
    for (const auto& t : takes.chains)
        check(now.work >= t.work, "the node did not take a valid chain delivered on its tip: " + t.what);
    std::set<Hash32> waiting;
    for (const Transaction& tx : now.mempool) waiting.insert(judge::txid(tx));
    for (const auto& t : takes.payments)
        check(waiting.contains(t.txid) || now.txids.contains(t.txid), "the node did not take a valid payment: " + t.what);
}

// Names each take, counting the input as one a correct node must take from.
inline void note_takes(const Takes& takes) {
    for (const auto& t : takes.chains) must_take(t.what);
    for (const auto& t : takes.payments) must_take(t.what);
}

}  // namespace vove::fuzz
