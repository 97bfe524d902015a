#pragma once
// A judge of a stored chain that shares none of the node's consensus code:
// a fault in the rules that applied a peer's reply would pass any check
// that replays the chain with those same rules. It works from its own byte encodings and digests
// (oracle_bytes.h: libcrypto's SHA-256 and RIPEMD-160) and libsecp256k1
// alone: each header links to the one before, carries the version and the
// bits its height requires (the retarget worked out here), its time is
// at most the clock plus the allowed drift, its double SHA-256 is at most
// the target its bits name and its merkle root is its transactions'; the
// work is summed here; a block holds from one to the allowed number of
// transactions, a coinbase first and only there, no txid twice; a
// transaction other than the coinbase (or a pool share, which changes no
// coin) has inputs and outputs, at most 260 outputs, no input twice,
// every output and the outputs' total within the money range (so has a
// coinbase); no coin is spent twice, every input spends a pay-to-key-hash
// coin the chain created before it, a coinbase only once it is old
// enough; every signature is verified by libsecp256k1 against the key
// hash of the output it spends; no output is created over an unspent coin;
// a coinbase claims at most the subsidy and its block's fees. Rurud vaults
// and claims are read by claim_judge.h: a transaction makes one vault at
// most, holding its claims' worth; a claim (one input, a claim record
// where the signature would be) spends a vault with its code, unsigned,
// whatever the vault coin's age, pays one share and leaves the rest in the
// vault, and leaves no fee. chain.json is read by the harness's own reader
// (chain_text.h), not the node's.
//
//   const JudgedChain judged = judge_stored_chain(path, genesis_hash, chain_rules_of(config));
//   judged.work, judged.coins, judged.mempool

#include <algorithm>
#include <charconv>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <secp256k1.h>

#include "config/config.h"
#include "ledger/records.h"
#include "platform/clock.h"
#include "chain_text.h"
#include "claim_judge.h"
#include "driver.h"
#include "oracle_bytes.h"

namespace vove::fuzz {

// The figures the judge holds a chain to, taken from a harness's
// configuration (chain_rules_of).
struct ChainRules {
    std::uint32_t coinbase_maturity = 0;
    std::uint64_t initial_subsidy = 0;
    std::uint64_t halving_interval = 0;
    std::string network;
    std::uint32_t version = 0;
    std::uint32_t pow_bits = 0;
    std::uint32_t genesis_bits = 0;
    std::uint64_t target_spacing = 0;
    std::uint64_t adjustment_interval = 0;
    std::uint64_t adjustment_factor = 0;
    std::uint64_t max_future_secs = 0;
    std::uint64_t max_block_transactions = 0;
    std::uint64_t max_money = 0;
    // The network's address prefix: vaults and claims name addresses of it.
    std::string address_prefix;
};

// A bits setting's text: "0x" and hex digits, or decimal digits.
inline std::uint32_t oracle_bits_setting(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    int base = 10;
    if (text.starts_with("0x")) text.remove_prefix(2), base = 16;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    check(ec == std::errc() && end == text.data() + text.size(), "the harness's bits setting does not read");
    return value;
}

inline ChainRules chain_rules_of(const Config& config) {
    const auto& c = config.consensus;
    return ChainRules{c.coinbase_maturity,
                      c.initial_subsidy_atoms,
                      c.subsidy_halving_interval,
                      config.network.name,
                      c.version,
                      oracle_bits_setting(c.pow_bits),
                      oracle_bits_setting(c.genesis_bits),
                      c.target_spacing_secs,
                      c.difficulty_adjustment_interval,
                      c.difficulty_max_adjustment_factor,
                      c.max_future_time_secs,
                      c.max_block_transactions,
                      c.max_money_atoms,
                      config.network.address_prefix};
}

// The target a compact `bits` names; none for a negative, zero or
// overflowing one.
inline std::optional<mpz_class> oracle_target(std::uint32_t bits) {
    const std::uint32_t exponent = bits >> 24;
    const std::uint32_t mantissa = bits & 0x007fffffu;
    if ((bits & 0x00800000u) != 0 || mantissa == 0) return std::nullopt;
    mpz_class target = mantissa;
    if (exponent <= 3) target >>= 8 * (3 - exponent);
    else target <<= 8 * (exponent - 3);
    if (target == 0 || mpz_sizeinbase(target.get_mpz_t(), 2) > 256) return std::nullopt;
    return target;
}

// The compact form of a target: its three most significant bytes and its
// length in bytes, the sign bit kept clear.
inline std::uint32_t oracle_compact(const mpz_class& target) {
    if (target == 0) return 0;
    std::uint32_t size = static_cast<std::uint32_t>((mpz_sizeinbase(target.get_mpz_t(), 2) + 7) / 8);
    mpz_class m = size <= 3 ? mpz_class(target << (8 * (3 - size))) : mpz_class(target >> (8 * (size - 3)));
    std::uint32_t mantissa = static_cast<std::uint32_t>(m.get_ui());
    if ((mantissa & 0x00800000u) != 0) mantissa >>= 8, ++size;
    return size << 24 | (mantissa & 0x007fffffu);
}

// A hash read as the number it stands for: byte 31 the most significant.
inline mpz_class oracle_hash_number(const Hash32& hash) {
    mpz_class n = 0;
    for (std::size_t i = hash.size(); i-- > 0;) n = n * 256 + hash[i];
    return n;
}

inline Hash32 oracle_header_hash(const BlockHeader& header) { return judge::block_id(header); }

// The target over a window of `window` blocks ending at the last of
// `below`, moved by at most `factor` and never easier than the pow bits.
inline std::uint32_t oracle_retarget(const ChainRules& rules, std::span<const Block> below, std::uint64_t window,
                                     std::uint64_t factor) {
    const Block& tip = below.back();
    const std::size_t last = below.size() - 1;
    const Block& first = below[last >= window ? last - window : 0];
    const std::uint64_t expected = window * rules.target_spacing;
    const std::uint64_t min_span = std::max<std::uint64_t>(expected / factor, 1);
    const unsigned __int128 wide = static_cast<unsigned __int128>(expected) * factor;
    const std::uint64_t max_span =
        wide > ~std::uint64_t{0} ? ~std::uint64_t{0} : std::max<std::uint64_t>(static_cast<std::uint64_t>(wide), 1);
    const std::uint64_t actual = tip.header.time >= first.header.time ? tip.header.time - first.header.time : 0;
    const std::uint64_t span = actual < min_span ? min_span : std::min(actual, max_span);
    const auto old_target = oracle_target(tip.header.bits);
    const auto limit = oracle_target(rules.pow_bits);
    check(old_target && limit, "a retarget from bits that name no target");
    static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
    mpz_class next = *old_target * mpz_class(static_cast<unsigned long>(span)) /
                     mpz_class(static_cast<unsigned long>(std::max<std::uint64_t>(expected, 1)));
    if (next == 0) next = 1;
    if (next > *limit) next = *limit;
    return oracle_compact(next);
}

// The bits the block at `height` must carry over the blocks `below` it.
inline std::uint32_t oracle_required_bits(const ChainRules& rules, std::span<const Block> below, std::uint32_t height) {
    if (height == 0 || below.empty()) return rules.genesis_bits;
    if (height == 1) return rules.pow_bits;
    const std::size_t len = below.size();
    const bool per_block = (rules.network == "mainnet" && height >= 10500) || (rules.network == "testnet" && height >= 3330);
    if (per_block) return len >= 3 ? oracle_retarget(rules, below, std::min<std::uint64_t>(len - 1, 20), 4) : below.back().header.bits;
    const std::uint64_t n = rules.adjustment_interval;
    if (n >= 2 && (height - 1) % n == 0 && len > n)
        return oracle_retarget(rules, below, n, std::max<std::uint64_t>(rules.adjustment_factor, 2));
    return below.back().header.bits;
}

inline std::uint32_t oracle_block_version(const ChainRules& rules, std::uint32_t height) {
    return rules.network == "mainnet" && height >= 24000 ? 2 : rules.version;
}

inline std::uint64_t oracle_subsidy(const ChainRules& rules, std::uint32_t height) {
    if (height == 0) return 0;
    const std::uint64_t halvings = rules.halving_interval == 0 ? 0 : (height - 1) / rules.halving_interval;
    return halvings >= 64 ? 0 : rules.initial_subsidy >> halvings;
}

inline constexpr std::uint32_t kOracleShareVersion = 0x5A415653;
inline constexpr std::uint64_t kOracleSupply = 2'100'000'000'000'000;

inline bool oracle_coinbase_shaped(const Transaction& tx) {
    return tx.version != kOracleShareVersion && tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null();
}

// A pool share: it changes no coin and pays nothing.
inline bool oracle_share_form(const Transaction& tx) {
    return tx.version == kOracleShareVersion && tx.inputs.size() == 1 && tx.inputs[0].previous_output.is_null() &&
           tx.outputs.empty();
}

// Every output within 1 ..= the money range, and their total within it;
// the broken rule otherwise.
inline std::optional<std::string_view> oracle_amounts_fault(const ChainRules& rules, const Transaction& tx) {
    const std::uint64_t ceiling = std::min(rules.max_money, kOracleSupply);
    mpz_class total = 0;
    for (const TxOut& o : tx.outputs) {
        if (o.value < 1 || o.value > ceiling) return "an output's amount is outside the money range";
        total += o.value;
    }
    if (total > rules.max_money) return "a transaction's outputs total more than the money range";
    return std::nullopt;
}

// Whether `script` (u16 LE key length, key, u16 LE signature length, DER
// signature) signs input `index` of `tx` with the key `spent` pays to.
inline bool oracle_key_signed(const Transaction& tx, std::size_t index, const Bytes& spent) {
    static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto key_hash = judge::paid_key_hash(spent);
    if (!key_hash) return false;
    const auto parts = judge::signature_parts(tx.inputs[index].signature_script);
    if (!parts) return false;
    if (judge::key_hash_of(parts->key) != *key_hash) return false;
    const Hash32 digest = judge::signing_digest(tx, index, spent);
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    // No normalisation: a high-S signature does not verify.
    return secp256k1_ec_pubkey_parse(context, &pub, parts->key.data(), parts->key.size()) == 1 &&
           secp256k1_ecdsa_signature_parse_der(context, &sig, parts->signature.data(), parts->signature.size()) == 1 &&
           secp256k1_ecdsa_verify(context, &sig, digest.data(), &pub) == 1;
}

struct JudgedCoin {
    std::uint64_t value;
    Bytes script;
    std::uint32_t height;
    bool coinbase;
};

// What the judge makes of a chain: its work and its unspent coins by
// (txid, output index); a stored chain's mempool as the file holds it.
struct JudgedChain {
    mpz_class work;
    Hash32 tip{};  // the last block's hash
    std::map<std::pair<Hash32, std::uint32_t>, JudgedCoin> coins;
    std::vector<Transaction> mempool;
    // Every transaction of its blocks, by txid.
    std::set<Hash32> txids;
};

inline constexpr std::string_view kOracleTimeRule = "a block's time is past the clock and the allowed drift";

// Why the judge refuses a chain: the height of the first block it refuses
// (every block below it holds) and the rule that block breaks.
struct JudgeRefusal {
    std::size_t height = 0;
    std::string_view why;
};

// The blocks judged, each property above checked on the way; the first
// refusal otherwise. Genesis is the configured one and its outputs spend
// nothing.
inline std::expected<JudgedChain, JudgeRefusal> judge_chain_verdict(std::span<const Block> blocks, const Hash32& genesis,
                                                                    const ChainRules& rules) {
    std::size_t h = 0;
#define VOVE_JUDGE_REQUIRE(holds, rule) \
    do {                                \
        if (!(holds)) return std::unexpected(JudgeRefusal{h, rule}); \
    } while (false)
    VOVE_JUDGE_REQUIRE(!blocks.empty() && oracle_header_hash(blocks[0].header) == genesis,
                       "the chain does not start at genesis");
    JudgedChain judged;
    auto& coins = judged.coins;
    mpz_class& work = judged.work;
    const mpz_class two256 = mpz_class(1) << 256;
    // Judged after the node took the chain: the limit then was no later.
    const std::uint64_t latest = std::min<std::uint64_t>(platform::unix_time_secs() + rules.max_future_secs, 0xffffffffu);
    for (; h < blocks.size(); ++h) {
        const Block& block = blocks[h];
        const Hash32 hash = oracle_header_hash(block.header);
        judged.tip = hash;
        if (h > 0)
            VOVE_JUDGE_REQUIRE(block.header.prev_block_hash == oracle_header_hash(blocks[h - 1].header),
                  "a block does not link to the one below it");
        const auto target = oracle_target(block.header.bits);
        VOVE_JUDGE_REQUIRE(target.has_value(), "a block names no target");
        // Genesis is the configured one, mined or not.
        VOVE_JUDGE_REQUIRE(h == 0 || oracle_hash_number(hash) <= *target, "a block's hash is above its target");
        work += two256 / (*target + 1);
        if (h == 0) continue;
        const auto height = static_cast<std::uint32_t>(h);
        VOVE_JUDGE_REQUIRE(block.header.bits == oracle_required_bits(rules, blocks.first(h), height),
              "a block's bits are not the ones its height requires");
        VOVE_JUDGE_REQUIRE(block.header.version == oracle_block_version(rules, height), "a block's version is not its height's");
        VOVE_JUDGE_REQUIRE(block.header.time <= latest, kOracleTimeRule);
        VOVE_JUDGE_REQUIRE(!block.transactions.empty() && block.transactions.size() <= rules.max_block_transactions,
              "a block holds no transactions, or more than allowed");
        std::vector<Hash32> txids;
        for (const Transaction& tx : block.transactions) txids.push_back(judge::txid(tx));
        judged.txids.insert(txids.begin(), txids.end());
        VOVE_JUDGE_REQUIRE(judge::merkle_root(txids) == block.header.merkle_root, "a block's merkle root is not its transactions'");
        VOVE_JUDGE_REQUIRE(std::set<Hash32>(txids.begin(), txids.end()).size() == txids.size(), "a block holds one txid twice");
        const Transaction& coinbase = block.transactions[0];
        VOVE_JUDGE_REQUIRE(oracle_coinbase_shaped(coinbase), "a block does not start with a coinbase");
        if (!coinbase.outputs.empty())
            if (const auto fault = oracle_amounts_fault(rules, coinbase)) VOVE_JUDGE_REQUIRE(false, *fault);
        mpz_class fees = 0;
        for (std::size_t t = 0; t < block.transactions.size(); ++t) {
            const Transaction& tx = block.transactions[t];
            if (t > 0) {
                VOVE_JUDGE_REQUIRE(!oracle_coinbase_shaped(tx), "a block holds a second coinbase");
                if (oracle_share_form(tx)) continue;
                VOVE_JUDGE_REQUIRE(!tx.inputs.empty() && !tx.outputs.empty(), "a transaction has no inputs or no outputs");
                VOVE_JUDGE_REQUIRE(tx.outputs.size() <= 260, "a transaction has more than 260 outputs");
                std::set<std::pair<Hash32, std::uint32_t>> inputs;
                for (const TxIn& in : tx.inputs)
                    VOVE_JUDGE_REQUIRE(inputs.emplace(in.previous_output.txid, in.previous_output.vout).second,
                          "a transaction spends one outpoint twice");
                if (const auto fault = oracle_amounts_fault(rules, tx)) VOVE_JUDGE_REQUIRE(false, *fault);
                if (const auto fault = rurud::vault_outputs_fault(tx, height, rules.network, rules.address_prefix))
                    VOVE_JUDGE_REQUIRE(false, *fault);
                const auto claim = rurud::claim_of(tx, rules.address_prefix);
                if (claim) {
                    // No signature and no fee: the code alone authorises it.
                    const OutPoint& out = tx.inputs[0].previous_output;
                    const auto coin = coins.find({out.txid, out.vout});
                    std::optional<rurud::SpentCoin> spent;
                    if (coin != coins.end()) spent = rurud::SpentCoin{coin->second.value, coin->second.script};
                    if (const auto fault = rurud::claim_fault(tx, *claim, spent, height, rules.network, rules.address_prefix))
                        VOVE_JUDGE_REQUIRE(false, *fault);
                    coins.erase(coin);
                }
                mpz_class paid_in = 0;
                for (std::size_t i = 0; !claim && i < tx.inputs.size(); ++i) {
                    const OutPoint& out = tx.inputs[i].previous_output;
                    const auto coin = coins.find({out.txid, out.vout});
                    VOVE_JUDGE_REQUIRE(coin != coins.end(), "an input spends a coin the chain never made or spent before");
                    VOVE_JUDGE_REQUIRE(!coin->second.coinbase || height - coin->second.height >= rules.coinbase_maturity,
                          "an input spends an immature coinbase");
                    VOVE_JUDGE_REQUIRE(oracle_key_signed(tx, i, coin->second.script),
                          "an input's signature does not verify against the key it spends");
                    paid_in += coin->second.value;
                    coins.erase(coin);
                }
                mpz_class paid_out = 0;
                for (const TxOut& o : tx.outputs) paid_out += o.value;
                if (!claim) {
                    VOVE_JUDGE_REQUIRE(paid_in >= paid_out, "a transaction pays out more than it spends");
                    fees += paid_in - paid_out;
                }
            }
            for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                VOVE_JUDGE_REQUIRE(coins.try_emplace({txids[t], v}, JudgedCoin{tx.outputs[v].value, tx.outputs[v].script_pubkey,
                                                                 height, t == 0})
                          .second,
                      "an output is created over an unspent coin");
        }
        mpz_class claimed = 0;
        for (const TxOut& o : coinbase.outputs) claimed += o.value;
        VOVE_JUDGE_REQUIRE(claimed <= fees + oracle_subsidy(rules, height), "a coinbase claims more than the subsidy and fees");
    }
#undef VOVE_JUDGE_REQUIRE
    return judged;
}

// judge_chain_verdict, a refusal failing the harness's property.
inline JudgedChain judge_chain(std::span<const Block> blocks, const Hash32& genesis, const ChainRules& rules) {
    auto verdict = judge_chain_verdict(blocks, genesis, rules);
    if (!verdict) check(false, verdict.error().why);
    return std::move(*verdict);
}

// chain.json as stored, by the harness's own reader; the check fails
// when it does not read.
inline judge::ChainFile read_stored_chain(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    check(static_cast<bool>(in) || in.eof(), "chain.json cannot be read");
    auto parsed = judge::read_chain_text(text);
    check(parsed.has_value(), "chain.json does not read");
    return std::move(*parsed);
}

// judge_chain on the blocks of chain.json as stored.
inline JudgedChain judge_stored_chain(const std::filesystem::path& file, const Hash32& genesis, const ChainRules& rules) {
    judge::ChainFile parsed = read_stored_chain(file);
    JudgedChain judged = judge_chain(parsed.blocks, genesis, rules);
    judged.mempool = std::move(parsed.mempool);
    return judged;
}

}  // namespace vove::fuzz
