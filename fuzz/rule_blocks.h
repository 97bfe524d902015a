#pragma once
// Blocks that each break one rule of a block's checks or its connection and
// are whole in every other respect: signed, sealed at the required bits and
// linked to a fixture's tip, so a node that drops that one rule takes them.
// The chain harnesses deliver them as a `chain` page from the height after
// the tip, and hold that none of them ever enters the node's chain (the
// judge of chain_oracle.h sees most of them too; this also covers the fee a
// feature asks of the miner, which the judge does not know).
//
//   RuleBlockSource source{config, rules, chain, {1, 2, 3, 4, 5}, 7};
//   const std::vector<RuleBlock> blocks = rule_breaking_blocks(source);

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <secp256k1.h>

#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "platform/clock.h"
#include "chain_oracle.h"
#include "driver.h"
#include "oracle_bytes.h"
#include "reseal.h"

namespace vove::fuzz {

struct RuleBlock {
    std::string rule;         // a short name: seeds and reports use it
    std::vector<Block> page;  // from the height after the tip; the last block breaks the rule
};

// What the blocks are made from: the configuration and the judge's figures
// of the chain they extend, and the heights of its blocks whose coinbases
// (the synthetic key's, holding only the subsidy) are mature at the next
// height (at least three, and the most transactions a block may hold
// less one) and the one that is not.
struct RuleBlockSource {
    const Config& config;
    const ChainRules& rules;
    const ChainState& chain;
    std::vector<std::uint32_t> mature;
    std::uint32_t immature;
};

// A spendable coin: where it is and what it holds.
struct RuleCoin {
    OutPoint at;
    std::uint64_t value;
};

class RuleBlockMaker {
public:
    explicit RuleBlockMaker(const RuleBlockSource& source)
        : s_(source), sealer_(fixture_sealer()), height_(static_cast<std::uint32_t>(source.chain.blocks.size())) {
        for (const std::uint32_t h : source.mature) coins_.push_back(coinbase_coin(h));
        check(coins_.size() >= 3 && coins_.size() + 1 >= source.rules.max_block_transactions,
              "rule blocks need more mature coins");
    }

    RuleCoin coin(std::size_t i) const { return coins_.at(i); }
    RuleCoin immature() const { return coinbase_coin(s_.immature); }
    std::uint32_t height() const { return height_; }
    std::uint64_t subsidy(std::uint32_t h) const { return oracle_subsidy(s_.rules, h); }

    // A coinbase for `height` claiming `claim` to the key; `tag` keeps it
    // unlike every other.
    Transaction coinbase(std::uint32_t height, std::uint64_t claim, std::string_view tag) const {
        Transaction tx;
        tx.version = 1;
        Bytes script;
        judge::put_le(script, height, 4);
        script.insert(script.end(), tag.begin(), tag.end());
        tx.inputs.push_back(TxIn{OutPoint::null(), std::move(script), 0xffffffffu});
        tx.outputs.push_back(TxOut{claim, sealer_.own_script()});
        return tx;
    }

    // Spends `coins` (the key's) to `outputs`, every input signed.
    Transaction spend(const std::vector<OutPoint>& coins, std::vector<TxOut> outputs) const {
        Transaction tx;
        tx.version = 1;
        for (const OutPoint& at : coins) tx.inputs.push_back(TxIn{at, {}, 0xffffffffu});
        tx.outputs = std::move(outputs);
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) sealer_.sign_input(tx, i);
        return tx;
    }

    TxOut own(std::uint64_t value) const { return TxOut{value, sealer_.own_script()}; }
    void sign_as(Transaction& tx, std::size_t index, const Bytes& spent) const { sealer_.sign_input(tx, index, spent); }
    const judge::Digest20& own_key_hash() const { return sealer_.own_key_hash(); }

    // A payment of coin `c` back to the key, less `fee`.
    Transaction pay(const RuleCoin& c, std::uint64_t fee = kFee) const { return spend({c.at}, {own(c.value - fee)}); }

    // A block at `height` over `parent` (the tip's hash when none) holding a
    // coinbase that claims the subsidy and `fees`, then `txs`; sealed.
    Block block(std::vector<Transaction> txs, std::uint64_t fees, std::string_view tag,
                std::vector<Block> before = {}) const {
        const std::uint32_t h = height_ + static_cast<std::uint32_t>(before.size());
        txs.insert(txs.begin(), coinbase(h, subsidy(h) + fees, tag));
        return header_over(std::move(txs), before);
    }

    // The transactions as they are under a header at the next height after
    // `before` (the chain's blocks, then these), sealed.
    Block header_over(std::vector<Transaction> txs, const std::vector<Block>& before = {}) const {
        std::vector<Block> below = s_.chain.blocks;
        below.insert(below.end(), before.begin(), before.end());
        const auto h = static_cast<std::uint32_t>(below.size());
        Block b;
        b.transactions = std::move(txs);
        b.header.version = oracle_block_version(s_.rules, h);
        b.header.prev_block_hash = oracle_header_hash(below.back().header);
        b.header.time = below.back().header.time + static_cast<std::uint32_t>(s_.rules.target_spacing);
        b.header.bits = oracle_required_bits(s_.rules, below, h);
        check(Sealer::seal(b), "a rule block found no nonce");
        return b;
    }

    static constexpr std::uint64_t kFee = 1000;

private:
    RuleCoin coinbase_coin(std::uint32_t h) const {
        const Transaction& cb = s_.chain.blocks.at(h).transactions.at(0);
        return RuleCoin{OutPoint{judge::txid(cb), 0}, cb.outputs.at(0).value};
    }

    const RuleBlockSource& s_;
    const Sealer& sealer_;
    std::uint32_t height_;
    std::vector<RuleCoin> coins_;
};

// The signature in `script`'s framing with S replaced by n - S: the same
// signature in the high form, which no verifier here accepts.
inline void make_high_s(Bytes& script) {
    static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto parts = judge::signature_parts(script);
    check(parts.has_value(), "no signature to turn");
    secp256k1_ecdsa_signature sig;
    check(secp256k1_ecdsa_signature_parse_der(context, &sig, parts->signature.data(), parts->signature.size()) == 1,
          "no DER signature to turn");
    std::array<std::uint8_t, 64> compact{};  // r, then s, big-endian
    secp256k1_ecdsa_signature_serialize_compact(context, compact.data(), &sig);
    mpz_class s;
    mpz_import(s.get_mpz_t(), 32, 1, 1, 1, 0, compact.data() + 32);
    s = mpz_class("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", 16) - s;
    std::fill(compact.begin() + 32, compact.end(), 0);
    mpz_export(compact.data() + 64 - mpz_sizeinbase(s.get_mpz_t(), 256), nullptr, 1, 1, 1, 0, s.get_mpz_t());
    check(secp256k1_ecdsa_signature_parse_compact(context, &sig, compact.data()) == 1, "the high form does not parse");
    Bytes der(72);
    std::size_t size = der.size();
    secp256k1_ecdsa_signature_serialize_der(context, der.data(), &size, &sig);
    der.resize(size);
    script = judge::signature_script(parts->key, der);
}

// One byte of r changed: still DER, no longer the signature.
inline void spoil_signature(Bytes& script) {
    const std::size_t der = 2 + (script.at(0) | std::size_t{script.at(1)} << 8) + 2;
    script.at(der + 5) ^= 0x01;
}

inline std::vector<RuleBlock> rule_breaking_blocks(const RuleBlockSource& source) {
    const RuleBlockMaker m(source);
    constexpr std::uint64_t fee = RuleBlockMaker::kFee;
    const std::uint32_t h = m.height();
    std::vector<RuleBlock> out;
    const auto add = [&](std::string rule, std::vector<Block> page) { out.push_back({std::move(rule), std::move(page)}); };
    const auto resealed = [&](Block b) {
        check(Sealer::seal(b), "a rule block found no nonce");
        return b;
    };
    const Transaction p0 = m.pay(m.coin(0)), p1 = m.pay(m.coin(1));

    {  // the second payment's signature spoilt
        Transaction bad = p1;
        spoil_signature(bad.inputs[0].signature_script);
        add("bad-signature-second", {m.block({p0, bad}, 2 * fee, "badsig")});
    }
    {
        Transaction twin = p0;
        make_high_s(twin.inputs[0].signature_script);
        add("high-s", {m.block({twin}, fee, "highs")});
    }
    add("coinbase-overclaim", {m.block({p0}, fee + 1, "overclaim")});
    {
        Block b = m.block({p0}, fee, "cbzero");
        b.transactions[0].outputs[0].value = 0;
        add("coinbase-output-zero", {resealed(b)});
    }
    {  // a name whose miner's share of the price is one atom short
        const std::string name = "rule.zav";
        const auto price = zns_price(source.config.zns, name);
        const auto protocol = parse_address(source.config.zns.protocol_address);
        check(price && protocol, "the harness's name settings do not read");
        const std::string marker =
            "ZNS1|" + name + "|" + format_address(Address{source.config.network.address_prefix, m.own_key_hash()});
        const std::uint64_t short_fee = *price - *price / 2 - 1;
        const RuleCoin c = m.coin(2);
        check(c.value > *price + 1, "a coin below a name's price");
        const Transaction named = m.spend({c.at}, {TxOut{*price / 2, judge::pay_to_key_hash(protocol->hash160)},
                                                   TxOut{1, Bytes(marker.begin(), marker.end())},
                                                   m.own(c.value - *price / 2 - 1 - short_fee)});
        add("miner-fee-underpayment", {m.block({named}, short_fee, "underpay")});
    }
    {
        Block b = m.block({p0}, fee, "future");
        b.header.time = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(platform::unix_time_secs() + source.rules.max_future_secs + 86400, 0xffffffffu));
        add("future-time", {resealed(b)});
    }
    {
        Block b = m.block({p0}, fee, "bits");
        b.header.bits = b.header.bits == 0x203fffffu ? 0x201fffffu : 0x203fffffu;
        add("wrong-bits", {resealed(b)});
    }
    {
        Block b = m.block({p0}, fee, "pow");
        const mpz_class target = *oracle_target(b.header.bits);
        while (oracle_hash_number(oracle_header_hash(b.header)) <= target) ++b.header.nonce;
        add("insufficient-pow", {b});
    }
    {
        Block b = m.block({p0}, fee, "version");
        ++b.header.version;
        add("bad-version", {resealed(b)});
    }
    add("empty-block", {m.header_over({})});
    add("missing-coinbase", {m.header_over({p0})});
    add("extra-coinbase", {m.header_over({m.coinbase(h, m.subsidy(h), "first"), m.coinbase(h, 1, "second")})});
    add("immature-coinbase-spend", {m.block({m.pay(m.immature())}, fee, "immature")});
    add("output-zero",
        {m.block({m.spend({m.coin(0).at}, {m.own(0), m.own(m.coin(0).value - fee)})}, fee, "outzero")});
    {  // two coins gathered past the money range
        const std::uint64_t both = m.coin(0).value + m.coin(1).value - fee;
        check(both > source.rules.max_money, "the money range holds two coinbases");
        add("output-above-money", {m.block({m.spend({m.coin(0).at, m.coin(1).at}, {m.own(both)})}, fee, "money")});
    }
    {
        std::vector<Transaction> txs;
        for (std::size_t i = 0; txs.size() < source.rules.max_block_transactions; ++i) txs.push_back(m.pay(m.coin(i)));
        add("too-many-transactions", {m.block(txs, fee * txs.size(), "many")});
    }
    add("duplicate-txid", {m.block({p0, p0}, 2 * fee, "duptx")});
    // The last of an odd count again: the merkle root is the three's.
    add("duplicate-txid-odd-last", {m.block({p0, p1, p1}, 3 * fee, "duplast")});
    add("double-spend-in-block", {m.block({p0, m.pay(m.coin(0), 2 * fee)}, 3 * fee, "double")});
    {
        const Block first = m.block({p0}, fee, "across1");
        add("double-spend-across-blocks",
            {first, m.block({m.pay(m.coin(0), 2 * fee)}, 2 * fee, "across2", {first})});
    }
    add("duplicate-input", {m.block({m.spend({m.coin(0).at, m.coin(0).at}, {m.own(m.coin(0).value - fee)})}, fee,
                                    "dupin")});
    {
        OutPoint nowhere{m.coin(0).at.txid, 7};
        add("missing-coin", {m.block({m.spend({nowhere}, {m.own(1000)})}, 0, "missing")});
    }
    {  // a marker output (no payment script) spent by the key
        const std::string note = "NOTE|fuzz";
        const Transaction marked =
            m.spend({m.coin(0).at}, {m.own(m.coin(0).value - fee - 1), TxOut{1, Bytes(note.begin(), note.end())}});
        const Transaction spent = m.spend({OutPoint{judge::txid(marked), 1}}, {m.own(1)});
        add("marker-spend", {m.block({marked, spent}, fee, "marker")});
    }
    {
        Transaction framed = p0;
        framed.inputs[0].signature_script.push_back(0x00);
        add("bad-signature-framing", {m.block({framed}, fee, "framing")});
    }
    {  // a coin of another key spent with the synthetic key's
        judge::Digest20 other{};
        other.fill(0x11);
        const Transaction to_other = m.spend({m.coin(0).at}, {TxOut{m.coin(0).value - fee, judge::pay_to_key_hash(other)}});
        // Signed over the coin's own script: only the key's hash is wrong.
        Transaction taken = m.spend({OutPoint{judge::txid(to_other), 0}}, {m.own(m.coin(0).value - 2 * fee)});
        m.sign_as(taken, 0, judge::pay_to_key_hash(other));
        add("pubkey-hash-mismatch", {m.block({to_other, taken}, 2 * fee, "keyhash")});
    }
    {
        std::vector<TxOut> outputs(260, m.own(1000));
        outputs.push_back(m.own(m.coin(0).value - fee - 260 * 1000));
        add("too-many-outputs", {m.block({m.spend({m.coin(0).at}, outputs)}, fee, "outputs")});
    }
    // The tip's coinbase again: its coin is unspent.
    add("coinbase-over-unspent", {m.header_over({source.chain.blocks.back().transactions.at(0)})});
    // One atom more out than in.
    add("outputs-above-inputs", {m.block({m.spend({m.coin(0).at}, {m.own(m.coin(0).value + 1)})}, 0, "overpay")});
    add("no-outputs", {m.block({m.spend({m.coin(0).at}, {})}, m.coin(0).value, "nooutputs")});
    {  // two outputs each within the money range, together past it
        const std::uint64_t half = (m.coin(0).value + m.coin(1).value - fee) / 2;
        check(half <= source.rules.max_money && 2 * half > source.rules.max_money, "the money range is not between");
        add("outputs-total-above-money",
            {m.block({m.spend({m.coin(0).at, m.coin(1).at}, {m.own(half), m.own(half)})}, fee, "total")});
    }
    return out;
}

// The hashes of the rule blocks that break their rule (each page's last).
inline std::set<Hash32> rule_block_hashes(const std::vector<RuleBlock>& blocks) {
    std::set<Hash32> hashes;
    for (const RuleBlock& b : blocks) hashes.insert(oracle_header_hash(b.page.back().header));
    return hashes;
}

// None of those blocks is in `blocks`.
inline void check_no_rule_block(std::span<const Block> blocks, const std::set<Hash32>& rule_hashes) {
    for (const Block& b : blocks)
        check(!rule_hashes.contains(oracle_header_hash(b.header)), "the node took a block that breaks a rule");
}

}  // namespace vove::fuzz
