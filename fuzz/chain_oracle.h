#pragma once
// A judge of a stored chain that shares none of the node's consensus code:
// a fault in the rules that applied a peer's reply would pass any check
// that replays the chain with those same rules. It reads chain.json with
// the record reader and works from the byte encodings and the hash
// primitives alone: each header links to the one before, its double SHA-256
// is at most the target its bits name and its merkle root is its
// transactions'; the work is summed here; no coin is spent twice, every
// input spends a coin the chain created before it, a coinbase only once it
// is old enough; every signature is verified by libsecp256k1 against the
// key hash of the output it spends; a coinbase claims at most the subsidy
// and its block's fees.
//
//   const JudgedChain judged = judge_stored_chain(path, genesis_hash, rules);
//   judged.work, judged.coins, judged.mempool

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <secp256k1.h>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/records.h"
#include "ledger/storage.h"
#include "driver.h"

namespace vove::fuzz {

// The figures the judge holds a chain to, set by each harness.
struct ChainRules {
    std::uint32_t coinbase_maturity = 0;
    std::uint64_t initial_subsidy = 0;
    std::uint64_t halving_interval = 0;
};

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

// A hash read as the number it stands for: byte 31 the most significant.
inline mpz_class oracle_hash_number(const Hash32& hash) {
    mpz_class n = 0;
    for (std::size_t i = hash.size(); i-- > 0;) n = n * 256 + hash[i];
    return n;
}

inline Hash32 oracle_header_hash(const BlockHeader& header) { return sha256d(header_bytes(header)); }

inline std::uint64_t oracle_subsidy(const ChainRules& rules, std::uint32_t height) {
    if (height == 0) return 0;
    const std::uint64_t halvings = rules.halving_interval == 0 ? 0 : (height - 1) / rules.halving_interval;
    return halvings >= 64 ? 0 : rules.initial_subsidy >> halvings;
}

// Whether `script` (u16 LE key length, key, u16 LE signature length, DER
// signature) signs input `index` of `tx` with the key `spent` pays to.
inline bool oracle_signature_holds(const Transaction& tx, std::size_t index, const Bytes& spent) {
    static secp256k1_context* const context = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const auto key_hash = p2pkh_script_hash(spent);
    if (!key_hash) return false;
    const Bytes& script = tx.inputs[index].signature_script;
    if (script.size() < 4) return false;
    const std::size_t key_len = script[0] | std::size_t{script[1]} << 8;
    if (script.size() < key_len + 4) return false;
    const std::size_t sig_len = script[2 + key_len] | std::size_t{script[3 + key_len]} << 8;
    if (script.size() != key_len + sig_len + 4) return false;
    const std::span<const std::uint8_t> key(script.data() + 2, key_len);
    const std::span<const std::uint8_t> der(script.data() + 4 + key_len, sig_len);
    if (hash160(key) != *key_hash) return false;
    Bytes signed_form;
    serialize_tx_into(signed_form, tx, SigningSubstitution{index, spent});
    signed_form.insert(signed_form.end(), {0x01, 0x00, 0x00, 0x00});
    const Hash32 digest = sha256d(signed_form);
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    // No normalisation: a high-S signature does not verify.
    return secp256k1_ec_pubkey_parse(context, &pub, key.data(), key.size()) == 1 &&
           secp256k1_ecdsa_signature_parse_der(context, &sig, der.data(), der.size()) == 1 &&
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
};

// The blocks judged, each property above checked on the way (a failed one
// aborts). Genesis is the configured one and its outputs spend nothing.
inline JudgedChain judge_chain(std::span<const Block> blocks, const Hash32& genesis, const ChainRules& rules) {
    check(!blocks.empty() && oracle_header_hash(blocks[0].header) == genesis, "the chain does not start at genesis");
    JudgedChain judged;
    auto& coins = judged.coins;
    mpz_class& work = judged.work;
    const mpz_class two256 = mpz_class(1) << 256;
    for (std::size_t h = 0; h < blocks.size(); ++h) {
        const Block& block = blocks[h];
        const Hash32 hash = oracle_header_hash(block.header);
        judged.tip = hash;
        if (h > 0)
            check(block.header.prev_block_hash == oracle_header_hash(blocks[h - 1].header),
                  "a block does not link to the one below it");
        const auto target = oracle_target(block.header.bits);
        check(target.has_value(), "a block names no target");
        // Genesis is the configured one, mined or not.
        check(h == 0 || oracle_hash_number(hash) <= *target, "a block's hash is above its target");
        work += two256 / (*target + 1);
        if (h == 0) continue;
        const auto height = static_cast<std::uint32_t>(h);
        std::vector<Hash32> txids;
        for (const Transaction& tx : block.transactions) txids.push_back(sha256d(serialize_tx(tx)));
        check(!txids.empty() && compute_merkle_root(txids) == block.header.merkle_root,
              "a block's merkle root is not its transactions'");
        const Transaction& coinbase = block.transactions[0];
        check(coinbase.inputs.size() == 1 && coinbase.inputs[0].previous_output.is_null(),
              "a block does not start with a coinbase");
        mpz_class fees = 0;
        for (std::size_t t = 0; t < block.transactions.size(); ++t) {
            const Transaction& tx = block.transactions[t];
            if (t > 0) {
                mpz_class paid_in = 0;
                for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
                    const OutPoint& out = tx.inputs[i].previous_output;
                    const auto coin = coins.find({out.txid, out.vout});
                    check(coin != coins.end(), "an input spends a coin the chain never made or spent before");
                    check(!coin->second.coinbase || height - coin->second.height >= rules.coinbase_maturity,
                          "an input spends an immature coinbase");
                    check(oracle_signature_holds(tx, i, coin->second.script),
                          "an input's signature does not verify against the key it spends");
                    paid_in += coin->second.value;
                    coins.erase(coin);
                }
                mpz_class paid_out = 0;
                for (const TxOut& o : tx.outputs) paid_out += o.value;
                check(paid_in >= paid_out, "a transaction pays out more than it spends");
                fees += paid_in - paid_out;
            }
            for (std::uint32_t v = 0; v < tx.outputs.size(); ++v)
                coins[{txids[t], v}] = JudgedCoin{tx.outputs[v].value, tx.outputs[v].script_pubkey, height, t == 0};
        }
        mpz_class claimed = 0;
        for (const TxOut& o : coinbase.outputs) claimed += o.value;
        check(claimed <= fees + oracle_subsidy(rules, height), "a coinbase claims more than the subsidy and fees");
    }
    return judged;
}

// judge_chain on the blocks of chain.json as stored.
inline JudgedChain judge_stored_chain(const std::filesystem::path& file, const Hash32& genesis, const ChainRules& rules) {
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    check(static_cast<bool>(in) || in.eof(), "chain.json cannot be read");
    auto parsed = parse_chain_json(text);
    check(parsed.has_value(), "chain.json does not read");
    JudgedChain judged = judge_chain(parsed->blocks, genesis, rules);
    judged.mempool = std::move(parsed->mempool);
    return judged;
}

}  // namespace vove::fuzz
