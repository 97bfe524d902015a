#pragma once
// Rurud vaults and claims over a fixture's tip, made by the harness's own
// code (RuleBlockMaker, the judge's address and code forms in
// claim_judge.h): a page of sound campaigns, and pages that each end in a
// block breaking one rule of vaults or claims and nothing else. A claim
// carries no signature, so a node that loosens one of these rules lets
// anyone take a vault's coins; one that refuses a sound claim splits from
// the network.
//
//   const RuleBlockMaker m(source);
//   const std::vector<RuleBlock> pages = rurud_pages(m, source);
//   // pages[0]: "campaign", every block sound; then one page a rule

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "chain_oracle.h"
#include "claim_judge.h"
#include "driver.h"
#include "oracle_bytes.h"
#include "reseal.h"
#include "rule_block_maker.h"

namespace vove::fuzz {

namespace rurud_fixtures {

using rurud::u128;

// A code of the allowed form, and ones of 12 and 128 characters.
inline const std::string kCode = "rurud-Fuzz_code-0001";
inline const std::string kShortestCode = "Twelve_chars";
inline const std::string kLongestCode = std::string(120, 'x') + "-ABC_789";

// The SHA-256 of `code` as it stands, in lower-case hex: the hash a vault
// names (sound codes and codes a claim record may not carry alike).
inline std::string raw_hash(std::string_view code) {
    return rurud::lower_hex(judge::single_sha({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()}));
}

inline TxOut script_output(std::uint64_t value, std::string_view text) {
    return TxOut{value, Bytes(text.begin(), text.end())};
}

// The transactions of the pages: vaults made by the fixture key and claims
// of them, to the key or to a stranger.
class Claims {
public:
    Claims(const RuleBlockMaker& m, const Config& config)
        : m_(m), prefix_(config.network.address_prefix), me_(rurud::address_text(prefix_, m.own_key_hash())) {}

    const std::string& prefix() const { return prefix_; }
    const std::string& me() const { return me_; }
    std::string stranger() const { return rurud::address_text(prefix_, stranger_key_hash()); }

    // A vault record as written: `creator` and `hash` as given.
    static std::string record(std::string_view asset, std::string_view creator, std::string_view hash, u128 per,
                              std::uint32_t left) {
        return "BLAST1|vault|" + std::string(asset) + "|" + std::string(creator) + "|" + std::string(hash) + "|" +
               rurud::decimal_text(per) + "|" + std::to_string(left);
    }
    // A ZAV vault of the key holding `per` × `left` (or `value`).
    TxOut vault(std::string_view code, u128 per, std::uint32_t left) const {
        return script_output(static_cast<std::uint64_t>(per * left), record("ZAV", me_, raw_hash(code), per, left));
    }
    TxOut vault(std::string_view asset, std::string_view code, u128 per, std::uint32_t left, std::uint64_t value) const {
        return script_output(value, record(asset, me_, raw_hash(code), per, left));
    }

    // The key's coin `c` paid into `vaults`, the rest less the fee back.
    Transaction create(const RuleCoin& c, std::vector<TxOut> vaults) const {
        std::uint64_t held = RuleBlockMaker::kFee;
        for (const TxOut& v : vaults) held += v.value;
        check(c.value > held, "a coin below a vault");
        vaults.push_back(m_.own(c.value - held));
        return m_.spend({c.at}, std::move(vaults));
    }

    static Bytes claim_script(std::string_view claimant, std::string_view code) {
        const std::string text = "BLAST1|claim|" + std::string(claimant) + "|" + std::string(code);
        return Bytes(text.begin(), text.end());
    }
    // A claim of the vault at `at` written as given: no signature, no fee.
    static Transaction claim(const OutPoint& at, std::string_view claimant, std::string_view code,
                             std::vector<TxOut> outputs) {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{at, claim_script(claimant, code), 0xffffffffu});
        tx.outputs = std::move(outputs);
        return tx;
    }
    // A sound claim by the stranger of the key's ZAV vault at `at` holding
    // `value` with `left` claims of `per`: its share, then the rest in the
    // vault with one claim less (none after the last).
    Transaction claim_of(const OutPoint& at, std::string_view code, u128 per, std::uint32_t left,
                         std::uint64_t value) const {
        const auto share = static_cast<std::uint64_t>(per);
        std::vector<TxOut> outputs{TxOut{share, judge::pay_to_key_hash(stranger_key_hash())}};
        if (left >= 2 && value != share)
            outputs.push_back(script_output(value - share, record("ZAV", me_, raw_hash(rurud::trim(code)), per, left - 1)));
        return claim(at, stranger(), code, std::move(outputs));
    }

private:
    const RuleBlockMaker& m_;
    std::string prefix_;
    std::string me_;
};

// `block` with `vault` as a second output of its coinbase, paid out of the
// first, sealed again: a coinbase's vault answers to no vault rule.
inline Block with_coinbase_vault(Block block, TxOut vault) {
    TxOut& claimed = block.transactions.at(0).outputs.at(0);
    check(claimed.value > vault.value, "a coinbase below its vault");
    claimed.value -= vault.value;
    block.transactions[0].outputs.push_back(std::move(vault));
    check(Sealer::seal(block), "a Rurud block found no nonce");
    return block;
}

}  // namespace rurud_fixtures

inline std::vector<RuleBlock> rurud_pages(const RuleBlockMaker& m, const RuleBlockSource& source) {
    using namespace rurud_fixtures;
    constexpr std::uint64_t fee = RuleBlockMaker::kFee;
    const Claims c(m, source.config);
    const std::string& code = kCode;
    std::vector<RuleBlock> out;
    const auto add = [&](std::string rule, std::vector<Block> page) { out.push_back({std::move(rule), std::move(page)}); };
    const auto at = [](const Transaction& tx, std::uint32_t vout) { return OutPoint{judge::txid(tx), vout}; };
    // A page of one block: vaults made, then what the claims do with them.
    const auto one = [&](std::vector<Transaction> txs, std::uint64_t fees, std::string_view tag) {
        return std::vector<Block>{m.block(std::move(txs), fees, tag)};
    };

    {  // sound campaigns, the code written with white space around it
        const std::string spaced = "  " + code + "\t";
        const Transaction a = c.create(m.coin(0), {c.vault(code, 25'000, 3)});
        const Transaction a1 = c.claim_of(at(a, 0), spaced, 25'000, 3, 75'000);
        const Transaction yov = c.create(m.coin(1), {c.vault("YOV", code, 10, 5, 777)});
        const Transaction shortest = c.create(m.coin(2), {c.vault(kShortestCode, 40'000, 1)});
        const Transaction shortest1 = c.claim_of(at(shortest, 0), kShortestCode, 40'000, 1, 40'000);
        // A vault in the coinbase holding one share of three: its claim is
        // the last, whatever the coin's age.
        const Block first = with_coinbase_vault(m.block({a, a1, yov, shortest, shortest1}, 3 * fee, "rurud-1"),
                                                c.vault("ZAV", code, 30'000, 3, 30'000));
        const Transaction a2 = c.claim_of(at(a1, 1), code, 25'000, 2, 50'000);
        const Transaction a3 = c.claim_of(at(a2, 1), code, 25'000, 1, 25'000);
        const Transaction from_coinbase = c.claim_of(at(first.transactions[0], 1), code, 30'000, 3, 30'000);
        // A record written loosely (asset in lower case, white space around
        // the address, the hash in capitals); its claim re-makes it as written
        // canonically.
        std::string loud = raw_hash(kLongestCode);
        for (char& ch : loud) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 32 : ch);
        const Transaction loose =
            c.create(m.coin(3), {script_output(2'000, Claims::record("zav", " " + c.me() + " ", loud, 1'000, 2))});
        const Transaction loose1 = c.claim_of(at(loose, 0), kLongestCode, 1'000, 2, 2'000);
        add("campaign", {first, m.block({a2, a3, from_coinbase, loose, loose1}, fee, "rurud-2", {first})});
    }

    // The vault rule.
    add("vault-twice", one({c.create(m.coin(0), {c.vault(code, 1'000, 2), c.vault(code, 1'000, 2)})}, fee, "rv-twice"));
    add("vault-257-claims", one({c.create(m.coin(0), {c.vault(code, 10, 257)})}, fee, "rv-257"));
    add("vault-short", one({c.create(m.coin(0), {c.vault("ZAV", code, 1'000, 3, 2'999)})}, fee, "rv-short"));
    // Two shares of 2^63 + 1000: the total wraps to 2000 in 64 bits.
    add("vault-total-wraps", one({c.create(m.coin(0), {c.vault("ZAV", code, (u128{1} << 63) + 1'000, 2, 2'000)})},
                                 fee, "rv-wraps"));
    add("vault-share-past-64-bits",
        one({c.create(m.coin(0), {c.vault("ZAV", code, (u128{1} << 64) + 1'000, 1, 1'000)})}, fee, "rv-wide"));

    // The claim rule, each over a vault made in the same block (or by a
    // block before it, in its coinbase).
    const Transaction made = c.create(m.coin(0), {c.vault(code, 1'000, 3)});
    const OutPoint vault = at(made, 0);
    {  // two inputs, each a claim record: an ordinary spend, unsigned
        const Transaction other = c.create(m.coin(1), {c.vault(code, 500, 1)});
        Transaction both = c.claim_of(vault, code, 1'000, 3, 3'000);
        both.inputs.push_back(TxIn{at(other, 0), Claims::claim_script(c.stranger(), code), 0xffffffffu});
        add("claim-two-inputs", one({made, other, both}, 2 * fee, "rc-two"));
    }
    {
        Transaction again = c.claim_of(vault, code, 1'000, 3, 3'000);
        again.inputs[0].signature_script = Claims::claim_script(c.me(), code);
        again.outputs[0].script_pubkey = m.own(0).script_pubkey;
        add("claim-twice", one({made, c.claim_of(vault, code, 1'000, 3, 3'000), again}, fee, "rc-twice"));
    }
    {  // a vault record naming an address of another network: no vault here
        const std::string foreign = rurud::address_text(c.prefix() == "zzzz" ? "yyyy" : "zzzz", m.own_key_hash());
        const Transaction odd =
            c.create(m.coin(0), {script_output(1'000, Claims::record("ZAV", foreign, raw_hash(code), 1'000, 1))});
        add("claim-foreign-vault", one({odd, c.claim_of(at(odd, 0), code, 1'000, 1, 1'000)}, fee, "rc-foreign"));
    }
    {
        const Transaction yov = c.create(m.coin(0), {c.vault("YOV", code, 1'000, 3, 3'000)});
        Transaction claim = c.claim_of(at(yov, 0), code, 1'000, 3, 3'000);
        claim.outputs[1] = script_output(2'000, Claims::record("YOV", c.me(), raw_hash(code), 1'000, 2));
        add("claim-yov-vault", one({yov, claim}, fee, "rc-yov"));
    }
    {  // codes are case-sensitive
        std::string upper = code;
        upper[0] = 'R';
        Transaction claim = c.claim_of(vault, code, 1'000, 3, 3'000);
        claim.inputs[0].signature_script = Claims::claim_script(c.stranger(), upper);
        add("claim-wrong-code", one({made, claim}, fee, "rc-code"));
    }
    // Codes a claim record may not carry, though the vault names their hash:
    // the record is no claim, and the spend carries no signature.
    for (const auto& [name, bad] : {std::pair<std::string, std::string>{"claim-code-11-chars", "Eleven_char"},
                                    {"claim-code-129-chars", std::string(129, 'y')},
                                    {"claim-code-with-dot", "rurud.Fuzz_code-0001"}}) {
        const Transaction bad_vault = c.create(m.coin(0), {c.vault(bad, 1'000, 3)});
        add(name, one({bad_vault, c.claim_of(at(bad_vault, 0), bad, 1'000, 3, 3'000)}, fee, "rc-" + name));
    }
    {  // a share past 64 bits, in a coinbase's vault: 2^64 + 1000 read in 64 bits is 1000
        const u128 wide = (u128{1} << 64) + 1'000;
        const Block first = with_coinbase_vault(m.block({}, 0, "rc-wide-1"), c.vault("ZAV", code, wide, 1, 1'000));
        Transaction claim = c.claim_of(at(first.transactions[0], 1), code, 1'000, 1, 1'000);
        add("claim-share-past-64-bits", {first, m.block({claim}, 0, "rc-wide-2", {first})});
    }
    {  // a coinbase's vault holding half a share: its last claim would pay the whole
        const Block first = with_coinbase_vault(m.block({}, 0, "rc-short-1"), c.vault("ZAV", code, 1'000, 1, 500));
        add("claim-vault-short",
            {first, m.block({c.claim_of(at(first.transactions[0], 1), code, 1'000, 1, 1'000)}, 0, "rc-short-2", {first})});
    }
    {
        Transaction claim = c.claim_of(vault, code, 1'000, 3, 3'000);
        claim.outputs[0].value += 1;
        add("claim-share-mismatch", one({made, claim}, fee, "rc-share"));
    }
    {
        Transaction claim = c.claim_of(vault, code, 1'000, 3, 3'000);
        claim.outputs[0].script_pubkey = m.own(0).script_pubkey;
        add("claim-pays-another", one({made, claim}, fee, "rc-payee"));
    }
    {  // the last claim, and one atom more to the key
        const Transaction last = c.create(m.coin(0), {c.vault(code, 1'000, 1)});
        Transaction claim = c.claim_of(at(last, 0), code, 1'000, 1, 1'000);
        claim.outputs.push_back(m.own(1));
        add("claim-last-makes-output", one({last, claim}, fee, "rc-last"));
    }
    {
        Transaction claim = c.claim_of(vault, code, 1'000, 3, 3'000);
        claim.outputs.pop_back();
        add("claim-drops-vault", one({made, claim}, fee, "rc-drop"));
    }
    {  // a coinbase's vault of 2500 for three shares of 1000: what is left is
       // 1500, the re-made vault's record asks 2000
        const Block first = with_coinbase_vault(m.block({}, 0, "rc-rest-1"), c.vault("ZAV", code, 1'000, 3, 2'500));
        Transaction claim = c.claim_of(at(first.transactions[0], 1), code, 1'000, 3, 2'500);
        claim.outputs[1].value = 2'000;
        add("claim-rest-amount", {first, m.block({claim}, 0, "rc-rest-2", {first})});
    }
    {  // the rest left under a code of the claimant's own
        Transaction claim = c.claim_of(vault, code, 1'000, 3, 3'000);
        claim.outputs[1] = script_output(2'000, Claims::record("ZAV", c.me(), raw_hash(kShortestCode), 1'000, 2));
        add("claim-rest-other-code", one({made, claim}, fee, "rc-recode"));
    }
    return out;
}

// `pages` judged over `below` (the chain they extend): the first page
// whole, every other one whole but for its last block. A page that breaks
// more, or nothing, is no test of one rule.
inline void check_rurud_pages(std::span<const Block> below, const std::vector<RuleBlock>& pages, const ChainRules& rules) {
    const Hash32 genesis = oracle_header_hash(below.front().header);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<Block> chain(below.begin(), below.end());
        chain.insert(chain.end(), pages[i].page.begin(), pages[i].page.end());
        const auto verdict = judge_chain_verdict(chain, genesis, rules);
        if (i == 0) check(verdict.has_value(), "the judge refuses the sound Rurud campaign: " +
                                                   std::string(verdict ? "" : verdict.error().why));
        else
            check(!verdict && verdict.error().height == chain.size() - 1,
                  "the judge does not refuse the last block of Rurud page " + pages[i].rule);
    }
}

}  // namespace vove::fuzz
