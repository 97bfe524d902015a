#pragma once
// Transactions changed after they were signed, and blocks made whole again
// around them with the signatures left as they are.
//
// A full reseal (reseal.h, `@z`) signs every input of the fixture's key
// anew, so whatever a mutation changed is signed over again and the node's
// signature check only ever meets good signatures; a raw edit changes the
// txid and fails the merkle check before any signature is read. A reseal
// that keeps the signatures (`@Z`) fixes the merkle roots, the nonces and
// the links alone: an edit then reaches the block's signature check with
// signatures made over what the transaction was. An edit of a `tx` or
// `mempool` line needs no reseal. A node whose signing form leaves out part
// of a transaction, or whose check passes over an input, then takes what
// the judge (chain_oracle.h, `oracle_key_signed`) refuses.
//
//   std::string line = reseal_line_as(text, keep_signatures);  // `@z` / `@Z`
//   mutate_for_reseal(lines, random, expand);  // an edit, marked `@z` or `@Z`
//   judge_mempool_transaction(tx, judged, rules, height);

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>
#include <secp256k1.h>

#include "ledger/records.h"
#include "p2p/wire.h"
#include "chain_oracle.h"
#include "driver.h"
#include "oracle_bytes.h"
#include "reseal.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

// The steering line of a reseal that keeps the signatures.
inline constexpr std::string_view kKeepSignaturesMark = "@Z";

// Each block's merkle root and nonce made whole and each linked to the one
// before it in the page (the first keeps its parent); no input signed.
inline void seal_keeping_signatures(std::span<Block> blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) blocks[i].header.prev_block_hash = oracle_header_hash(blocks[i - 1].header);
        (void)Sealer::seal(blocks[i]);
    }
}

// A `chain` or `block` line resealed (its line feed kept): by `@Z` with its
// signatures as they are, by `@z` signed anew (reseal_line). Any other line
// as it is.
inline std::string reseal_line_as(std::string_view line, bool keep_signatures) {
    if (!keep_signatures) return reseal_line(line);
    const bool fed = line.ends_with('\n');
    auto decoded = decode_wire_message(fed ? line.substr(0, line.size() - 1) : line);
    if (!decoded) return std::string(line);
    if (auto* page = std::get_if<msg::Chain>(&*decoded)) seal_keeping_signatures(page->blocks);
    else if (auto* one = std::get_if<msg::Block>(&*decoded)) seal_keeping_signatures(std::span(&one->block, 1));
    else return std::string(line);
    std::string out = encode_wire_line(*decoded);
    if (!fed && out.ends_with('\n')) out.pop_back();
    return out;
}

inline bool is_reseal_mark(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    return line == "@z" || line == kKeepSignaturesMark;
}

// A reseal mark before line `at` (in place of one already there).
inline void mark_reseal(std::vector<std::string>& lines, std::size_t at, bool keep_signatures) {
    std::string mark = keep_signatures ? std::string(kKeepSignaturesMark) + "\n" : "@z\n";
    if (at > 0 && is_reseal_mark(lines[at - 1])) lines[at - 1] = std::move(mark);
    else lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(mark));
}

// `@z` or `@Z` before line `at`, each as often.
inline void mark_for_either_reseal(std::vector<std::string>& lines, std::size_t at, std::uint64_t random) {
    mark_reseal(lines, at, random % 2 == 1);
}

// The signature in `script`'s framing in its high-S twin; false when the
// script frames no DER signature (the fuzzer's bytes may frame anything).
inline bool turn_signature_high(Bytes& script) {
    static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto parts = judge::signature_parts(script);
    if (!parts) return false;
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_signature_parse_der(context, &sig, parts->signature.data(), parts->signature.size()) != 1)
        return false;
    make_high_s(script);
    return true;
}

// One thing of a signed transaction changed, its signatures kept: an
// output's value (mostly down, so the payment still balances and its block's
// coinbase claims no more than it may) or script, an output added or
// dropped, an input's outpoint or sequence, an input's signature (spoilt,
// another input's, swapped with one, its high-S twin), the lock time or the
// version. The input is any of them, each as likely. False when there is
// nothing to change.
inline bool edit_signed_transaction(Transaction& tx, std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    if (tx.inputs.empty()) return false;
    const std::size_t at = pick(tx.inputs.size());
    const std::size_t other_at = pick(tx.inputs.size());
    TxIn& in = tx.inputs[at];
    TxIn& other = tx.inputs[other_at];
    switch (pick(14)) {
        case 0:
        case 1: {  // an output's value
            if (tx.outputs.empty()) return false;
            TxOut& out = tx.outputs[pick(tx.outputs.size())];
            const std::uint64_t steps[] = {1, 2, 1000, 100000, 1000000};
            const std::uint64_t d = steps[pick(std::size(steps))];
            if (pick(4) != 0 && out.value > d) out.value -= d;
            else out.value += d;
            break;
        }
        case 2: {  // an output's script: one bit, or another output's
            if (tx.outputs.empty()) return false;
            TxOut& out = tx.outputs[pick(tx.outputs.size())];
            const TxOut& from = tx.outputs[pick(tx.outputs.size())];
            if (pick(2) == 0 && from.script_pubkey != out.script_pubkey) out.script_pubkey = from.script_pubkey;
            else if (!out.script_pubkey.empty()) out.script_pubkey[pick(out.script_pubkey.size())] ^= 0x01;
            else return false;
            break;
        }
        case 3: {  // an output added: part of another's value, or all of it again
            if (tx.outputs.empty()) return false;
            TxOut& from = tx.outputs[pick(tx.outputs.size())];
            TxOut added = from;
            if (pick(4) != 0 && from.value >= 2) {
                added.value = from.value / 2;
                from.value -= added.value;
            }
            tx.outputs.insert(tx.outputs.begin() + static_cast<std::ptrdiff_t>(pick(tx.outputs.size() + 1)), added);
            break;
        }
        case 4:  // an output dropped
            if (tx.outputs.size() < 2) return false;
            tx.outputs.erase(tx.outputs.begin() + static_cast<std::ptrdiff_t>(pick(tx.outputs.size())));
            break;
        case 5:  // an outpoint: another output of its transaction, or another input's
            if (pick(2) == 0 || at == other_at) in.previous_output.vout ^= 1u << pick(2);
            else std::swap(in.previous_output, other.previous_output);
            break;
        case 6:
        case 7:  // a sequence
            in.sequence = pick(2) == 0 ? in.sequence - 1 : static_cast<std::uint32_t>(rng());
            break;
        case 8:
            tx.locktime ^= 1u << pick(8);
            break;
        case 9:
            tx.version ^= 1u << pick(2);
            break;
        case 10: {  // a signature spoilt: one bit of its last bytes
            const auto parts = judge::signature_parts(in.signature_script);
            if (!parts || parts->signature.size() < 8) return false;
            in.signature_script[in.signature_script.size() - 1 - pick(4)] ^= 0x01;
            break;
        }
        case 11:  // another input's signature
            if (at == other_at || in.signature_script == other.signature_script) return false;
            in.signature_script = other.signature_script;
            break;
        case 12:  // two inputs' signatures swapped
            if (at == other_at || in.signature_script == other.signature_script) return false;
            std::swap(in.signature_script, other.signature_script);
            break;
        default:
            if (!turn_signature_high(in.signature_script)) return false;
            break;
    }
    return true;
}

// What a signed edit changed: a block line (to be resealed) or a line the
// node takes as it is (`tx`, `mempool`).
enum class SignedEdit { none, block, loose };

// One transaction that spends a coin, in a `chain`, `block`, `tx` or
// `mempool` line, changed by edit_signed_transaction: three times in four
// one of several inputs where the line holds one, whose later inputs a
// check may pass over.
inline SignedEdit mutate_signed_line(std::string& line, std::uint64_t random) {
    const bool fed = line.ends_with('\n');
    auto decoded = decode_wire_message(std::string_view(line).substr(0, line.size() - (fed ? 1 : 0)));
    if (!decoded) return SignedEdit::none;
    std::vector<Transaction*> spends;
    std::vector<Transaction*> many;
    const auto take = [&](Transaction& tx) {
        if (oracle_coinbase_shaped(tx) || oracle_share_form(tx) || tx.inputs.empty()) return;
        spends.push_back(&tx);
        if (tx.inputs.size() >= 2) many.push_back(&tx);
    };
    SignedEdit kind = SignedEdit::block;
    if (auto* page = std::get_if<msg::Chain>(&*decoded)) {
        for (Block& b : page->blocks)
            for (Transaction& tx : b.transactions) take(tx);
    } else if (auto* one = std::get_if<msg::Block>(&*decoded)) {
        for (Transaction& tx : one->block.transactions) take(tx);
    } else if (auto* tx = std::get_if<msg::Tx>(&*decoded)) {
        take(tx->tx);
        kind = SignedEdit::loose;
    } else if (auto* pool = std::get_if<msg::Mempool>(&*decoded)) {
        for (Transaction& t : pool->txs) take(t);
        kind = SignedEdit::loose;
    }
    if (spends.empty()) return SignedEdit::none;
    std::mt19937_64 rng(random);
    const std::vector<Transaction*>& from = !many.empty() && rng() % 4 != 0 ? many : spends;
    if (!edit_signed_transaction(*from[rng() % from.size()], rng)) return SignedEdit::none;
    line = encode_wire_line(*decoded);
    if (!fed && line.ends_with('\n')) line.pop_back();
    return kind;
}

// A harness's steering line that sends a fixed deliverable line (a
// transaction of its pool, a fork), turned into that line; none for any
// other.
using LineExpander = std::function<std::optional<std::string>(std::string_view)>;

// Whether `line` is a message that carries transactions.
inline bool carries_transactions(std::string_view line) {
    for (const std::string_view type : {"\"type\":\"chain\"", "\"type\":\"block\"", "\"type\":\"tx\"", "\"type\":\"mempool\""})
        if (line.find(type) != std::string_view::npos) return true;
    return false;
}

// The edit the harnesses make where a rule looks: a third of the time a
// block field changed (mutate_block_line) and marked `@z` or `@Z`, each as
// often; else a signed transaction changed (mutate_signed_line),
// in a line of the input or one a steering line sends (`expand`, the line
// then written out in its place), a block line marked `@Z`. False when the
// input has no line to change.
inline bool mutate_for_reseal(std::vector<std::string>& lines, std::uint64_t random, const LineExpander& expand = {}) {
    std::mt19937_64 rng(random);
    if (rng() % 3 == 0) {
        std::vector<std::size_t> blocks;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("\"type\":\"chain\"") != std::string::npos ||
                lines[i].find("\"type\":\"block\"") != std::string::npos)
                blocks.push_back(i);
        if (blocks.empty()) return false;
        const std::size_t at = blocks[rng() % blocks.size()];
        if (!mutate_block_line(lines[at], rng())) return false;
        mark_for_either_reseal(lines, at, rng());
        return true;
    }
    // Candidates: lines that carry transactions, and steering lines that
    // send one (none after a reseal mark: that line is not what it sends).
    std::vector<std::pair<std::size_t, std::string>> candidates;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (carries_transactions(lines[i])) {
            candidates.emplace_back(i, lines[i]);
        } else if (expand && !(i > 0 && is_reseal_mark(lines[i - 1]))) {
            if (auto sent = expand(lines[i])) candidates.emplace_back(i, std::move(*sent));
        }
    }
    if (candidates.empty()) return false;
    auto& [at, line] = candidates[rng() % candidates.size()];
    const SignedEdit edit = mutate_signed_line(line, rng());
    if (edit == SignedEdit::none) return false;
    if (!line.ends_with('\n')) line.push_back('\n');
    lines[at] = std::move(line);
    if (edit == SignedEdit::block) mark_reseal(lines, at, true);
    return true;
}

// A mempool transaction judged as a block's is (chain_oracle.h): no
// coinbase, inputs and outputs, at most 260 outputs, no outpoint twice,
// amounts within the money range, every input a coin of `chain` whose key
// signed it, no more paid out than spent. A pool share (the null outpoint,
// no outputs) moves no coin and is left out.
inline void judge_mempool_transaction(const Transaction& tx, const JudgedChain& chain, const ChainRules& rules,
                                      std::uint32_t height) {
    if (oracle_share_form(tx)) return;
    check(!oracle_coinbase_shaped(tx), "the mempool holds a coinbase");
    check(!tx.inputs.empty() && !tx.outputs.empty(), "a mempool transaction has no inputs or no outputs");
    check(tx.outputs.size() <= 260, "a mempool transaction has more than 260 outputs");
    std::set<std::pair<Hash32, std::uint32_t>> outpoints;
    for (const TxIn& in : tx.inputs)
        check(outpoints.emplace(in.previous_output.txid, in.previous_output.vout).second,
              "a mempool transaction spends one outpoint twice");
    if (const auto fault = oracle_amounts_fault(rules, tx)) check(false, std::string("a mempool transaction: ") + std::string(*fault));
    // A claim carries no signature: its code alone authorises it, by the
    // rules a block's claim meets at the height the mempool mines for.
    if (const auto claim = rurud::claim_of(tx, rules.address_prefix)) {
        const OutPoint& out = tx.inputs[0].previous_output;
        const auto coin = chain.coins.find({out.txid, out.vout});
        std::optional<rurud::SpentCoin> spent;
        if (coin != chain.coins.end()) spent = rurud::SpentCoin{coin->second.value, coin->second.script};
        if (const auto fault = rurud::claim_fault(tx, *claim, spent, height, rules.network, rules.address_prefix))
            check(false, std::string("a mempool claim: ") + std::string(*fault));
        return;
    }
    mpz_class paid_in = 0;
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const OutPoint& out = tx.inputs[i].previous_output;
        const auto coin = chain.coins.find({out.txid, out.vout});
        check(coin != chain.coins.end(), "a mempool transaction spends no coin of the chain");
        check(oracle_key_signed(tx, i, coin->second.script),
              "a mempool transaction's signature does not verify against the key it spends");
        paid_in += coin->second.value;
    }
    mpz_class paid_out = 0;
    for (const TxOut& o : tx.outputs) paid_out += o.value;
    check(paid_in >= paid_out, "a mempool transaction pays out more than it spends");
}

}  // namespace vove::fuzz
