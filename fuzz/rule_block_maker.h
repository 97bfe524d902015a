#pragma once
// What the rule blocks (rule_blocks.h) are made with: the fixture key's
// coins, coinbases, signed payments and sealed blocks over a fixture's tip,
// all by the harness's own code.
//
//   const RuleBlockMaker m(source);
//   const Block b = m.block({m.pay(m.coin(0))}, RuleBlockMaker::kFee, "tag");

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>
#include <secp256k1.h>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "chain_oracle.h"
#include "chain_text.h"
#include "driver.h"
#include "oracle_bytes.h"
#include "reseal.h"

namespace vove::fuzz {

struct RuleBlock {
    std::string rule;         // a short name: seeds and reports use it
    std::vector<Block> page;  // from the height after the tip; the last block breaks the rule
};

// A spendable coin: where it is and what it holds.
struct RuleCoin {
    OutPoint at;
    std::uint64_t value;
};

// What the blocks are made from: the configuration and the judge's figures
// of the chain they extend, and the heights of its blocks whose coinbases
// (the fixture key's, holding only the subsidy) are mature at the next
// height (at least three) and the one that is not; then `spare` coins of
// the key, spent after those only where a block needs more coins than
// the coinbases give (the most transactions a block may hold).
struct RuleBlockSource {
    const Config& config;
    const ChainRules& rules;
    const ChainState& chain;
    std::vector<std::uint32_t> mature;
    std::uint32_t immature;
    std::vector<RuleCoin> spare;
};

class RuleBlockMaker {
public:
    explicit RuleBlockMaker(const RuleBlockSource& source)
        : s_(source), sealer_(fixture_sealer()), height_(static_cast<std::uint32_t>(source.chain.blocks.size())) {
        for (const std::uint32_t h : source.mature) coins_.push_back(coinbase_coin(h));
        check(coins_.size() >= 3, "rule blocks need more mature coins");
        coins_.insert(coins_.end(), source.spare.begin(), source.spare.end());
    }

    RuleCoin coin(std::size_t i) const { return coins_.at(i); }
    std::size_t coin_count() const { return coins_.size(); }
    RuleCoin immature() const { return coinbase_coin(s_.immature); }
    std::uint32_t height() const { return height_; }
    std::uint64_t subsidy(std::uint32_t h) const { return oracle_subsidy(s_.rules, h); }

    Transaction coinbase(std::uint32_t height, std::uint64_t claim, std::string_view tag) const {
        return sealer_.coinbase(height, claim, tag);
    }
    // Spends `coins` (the key's) to `outputs`, every input signed.
    Transaction spend(const std::vector<OutPoint>& coins, std::vector<TxOut> outputs) const {
        return sealer_.spend(coins, std::move(outputs));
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

// An output carrying `record` as its script: the marker a feature reads.
inline TxOut marker_output(std::string_view record, std::uint64_t atoms) {
    return TxOut{atoms, Bytes(record.begin(), record.end())};
}

// The hex of a text, as the library records carry their texts.
inline std::string record_hex(std::string_view text) {
    return judge::hex_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The key hash of an address no key of the fixture's holds: an author, an
// account or a pool manager whose coins the fixture can never spend.
inline judge::Digest20 stranger_key_hash() {
    judge::Digest20 stranger{};
    stranger.fill(0x22);
    return stranger;
}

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


}  // namespace vove::fuzz
