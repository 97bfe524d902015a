#pragma once
// Blocks that each break one rule of a block's checks or its connection and
// are whole in every other respect: signed, sealed at the required bits and
// linked to a fixture's tip, so a node that drops that one rule takes them.
// The chain harnesses deliver them as a `chain` page from the height after
// the tip, and hold that none of them ever enters the node's chain (the
// judge of chain_oracle.h sees most of them too; this also covers the fee a
// feature asks of the miner and the feature rules, which the judge does not
// know).
//
//   RuleBlockSource source{config, rules, chain, {1, 2, 3, 4, 5}, 7, {}};
//   const std::vector<RuleBlock> blocks = rule_breaking_blocks(source);

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "config/config.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "platform/clock.h"
#include "asset_rule_blocks.h"
#include "chain_oracle.h"
#include "driver.h"
#include "extension_rule_blocks.h"
#include "oracle_bytes.h"
#include "pool_rule_blocks.h"
#include "reseal.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

inline std::vector<RuleBlock> rule_breaking_blocks(const RuleBlockSource& source) {
    const RuleBlockMaker m(source);
    check(m.coin_count() >= source.rules.max_block_transactions, "rule blocks need more mature coins");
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
    {  // a coin of another key spent with the fixture key's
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
    // The feature rules that follow the block checks, each feature's own.
    for (auto&& more : {extension_rule_blocks(m, source), asset_rule_blocks(m, source), pool_rule_blocks(m, source)})
        out.insert(out.end(), more.begin(), more.end());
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
