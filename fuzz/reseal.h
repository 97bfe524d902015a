#pragma once
// Makes a changed block whole again, with the harness's own code
// (oracle_bytes.h, libsecp256k1): the inputs the fixture key
// signed are signed anew, the merkle root is the transactions' again, a
// nonce meeting the header's own bits is searched for (a bounded number of
// tries), and each later block of a page is linked to its resealed parent.
// A block a fuzzer edits so reaches every check past the merkle root.
//
//   const Sealer& sealer = fixture_sealer();
//   sealer.reseal_page(blocks);           // a `chain` page
//   std::string line = reseal_line(text);  // a `chain` or `block` line

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <secp256k1.h>

#include "ledger/records.h"
#include "p2p/wire.h"
#include "chain_oracle.h"
#include "driver.h"
#include "oracle_bytes.h"

namespace vove::fuzz {

// How many nonces a reseal tries before it leaves the block as it is.
inline constexpr std::uint32_t kResealTries = 1u << 16;

class Sealer {
public:
    // The fixture key: SHA-256 of its seed text.
    Sealer() : context_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
        const std::string_view seed = "synthetic chain miner";
        secret_ = judge::single_sha({reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()});
        secp256k1_pubkey pub;
        check(secp256k1_ec_seckey_verify(context_, secret_.data()) == 1 &&
                  secp256k1_ec_pubkey_create(context_, &pub, secret_.data()) == 1,
              "the fixture key is no key");
        std::size_t size = key_.size();
        secp256k1_ec_pubkey_serialize(context_, key_.data(), &size, &pub, SECP256K1_EC_COMPRESSED);
        key_hash_ = judge::key_hash_of(key_);
        script_ = judge::pay_to_key_hash(key_hash_);
    }
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;
    ~Sealer() { secp256k1_context_destroy(context_); }

    const Bytes& own_script() const { return script_; }
    const judge::Digest20& own_key_hash() const { return key_hash_; }
    // The key's compressed public key.
    std::span<const std::uint8_t> own_key() const { return key_; }

    // A DER signature of `digest` (low S, deterministic nonce).
    Bytes sign(const Hash32& digest) const {
        secp256k1_ecdsa_signature sig;
        check(secp256k1_ecdsa_sign(context_, &sig, digest.data(), secret_.data(), nullptr, nullptr) == 1,
              "signing failed");
        Bytes der(72);
        std::size_t size = der.size();
        secp256k1_ecdsa_signature_serialize_der(context_, der.data(), &size, &sig);
        der.resize(size);
        return der;
    }

    // Input `index` signed by the key, as a spend of a coin paying to
    // `spent` (one of the key's own when none).
    void sign_input(Transaction& tx, std::size_t index, std::optional<Bytes> spent = std::nullopt) const {
        const Bytes& script = spent ? *spent : script_;
        tx.inputs[index].signature_script = judge::signature_script(key_, sign(judge::signing_digest(tx, index, script)));
    }

    // A coinbase for `height` claiming `claim` to the key: the height in
    // four bytes, then `tag`, which keeps it unlike every other.
    Transaction coinbase(std::uint32_t height, std::uint64_t claim, std::string_view tag) const {
        Transaction tx;
        tx.version = 1;
        Bytes script;
        judge::put_le(script, height, 4);
        script.insert(script.end(), tag.begin(), tag.end());
        tx.inputs.push_back(TxIn{OutPoint::null(), std::move(script), 0xffffffffu});
        tx.outputs.push_back(TxOut{claim, script_});
        return tx;
    }

    // Spends the key's `coins` to `outputs`, every input signed.
    Transaction spend(std::span<const OutPoint> coins, std::vector<TxOut> outputs) const {
        Transaction tx;
        tx.version = 1;
        for (const OutPoint& at : coins) tx.inputs.push_back(TxIn{at, {}, 0xffffffffu});
        tx.outputs = std::move(outputs);
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) sign_input(tx, i);
        return tx;
    }

    // Every input whose script frames the key's public key, signed anew.
    void sign_own_inputs(Transaction& tx) const {
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            const auto parts = judge::signature_parts(tx.inputs[i].signature_script);
            if (parts && std::ranges::equal(parts->key, key_)) sign_input(tx, i);
        }
    }

    // The merkle root made the transactions' and a nonce searched from the
    // header's own at its bits; false when none was found within the tries
    // (or the bits name no target), the last one tried left in place.
    static bool seal(Block& block) {
        block.header.merkle_root = judge::block_merkle_root(block.transactions);
        const auto target = oracle_target(block.header.bits);
        if (!target) return false;
        for (std::uint32_t i = 0; i < kResealTries; ++i, ++block.header.nonce)
            if (oracle_hash_number(oracle_header_hash(block.header)) <= *target) return true;
        return false;
    }

    // Each block's own inputs signed, sealed, and linked to the one before
    // it in the page (the first keeps its parent).
    void reseal_page(std::span<Block> blocks) const {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (i > 0) blocks[i].header.prev_block_hash = oracle_header_hash(blocks[i - 1].header);
            for (Transaction& tx : blocks[i].transactions) sign_own_inputs(tx);
            (void)seal(blocks[i]);
        }
    }

private:
    secp256k1_context* context_;
    Hash32 secret_{};
    std::array<std::uint8_t, 33> key_{};
    judge::Digest20 key_hash_{};
    Bytes script_;
};

inline const Sealer& fixture_sealer() {
    static const Sealer sealer;
    return sealer;
}

// A `chain` or `block` line with its blocks resealed (its line feed kept);
// any other line as it is.
inline std::string reseal_line(std::string_view line) {
    const bool fed = line.ends_with('\n');
    auto decoded = decode_wire_message(fed ? line.substr(0, line.size() - 1) : line);
    if (!decoded) return std::string(line);
    if (auto* page = std::get_if<msg::Chain>(&*decoded)) fixture_sealer().reseal_page(page->blocks);
    else if (auto* one = std::get_if<msg::Block>(&*decoded)) fixture_sealer().reseal_page(std::span(&one->block, 1));
    else return std::string(line);
    return encode_wire_line(*decoded);
}

// One field of one block of a `chain` or `block` line changed the way a
// rule is tested: an amount nudged, a transaction or an input repeated,
// dropped or moved, an outpoint moved, a header's time, bits or version
// moved. False for another line. The harnesses reseal the result.
inline bool mutate_block_line(std::string& line, std::uint64_t random) {
    const bool fed = line.ends_with('\n');
    auto decoded = decode_wire_message(std::string_view(line).substr(0, line.size() - (fed ? 1 : 0)));
    if (!decoded) return false;
    std::span<Block> blocks;
    if (auto* page = std::get_if<msg::Chain>(&*decoded)) blocks = page->blocks;
    else if (auto* one = std::get_if<msg::Block>(&*decoded)) blocks = std::span(&one->block, 1);
    if (blocks.empty()) return false;
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto nudge = [&]() -> std::int64_t {
        const std::int64_t sizes[] = {1, 2, 1000, 100000, 1000000, 100000000};
        const std::int64_t d = sizes[pick(std::size(sizes))];
        return pick(2) == 0 ? d : -d;
    };
    Block& block = blocks[pick(blocks.size())];
    auto& txs = block.transactions;
    switch (pick(10)) {
        case 0:
        case 1: {  // an amount
            if (txs.empty()) return false;
            Transaction& tx = txs[pick(txs.size())];
            if (tx.outputs.empty()) return false;
            TxOut& out = tx.outputs[pick(tx.outputs.size())];
            out.value = pick(8) == 0 ? 0 : out.value + static_cast<std::uint64_t>(nudge());  // wraps, as meant
            break;
        }
        case 2:  // a transaction again
            if (txs.empty()) return false;
            txs.insert(txs.begin() + static_cast<std::ptrdiff_t>(pick(txs.size() + 1)), txs[pick(txs.size())]);
            break;
        case 3:  // one dropped
            if (txs.empty()) return false;
            txs.erase(txs.begin() + static_cast<std::ptrdiff_t>(pick(txs.size())));
            break;
        case 4:  // two swapped
            if (txs.size() < 2) return false;
            std::swap(txs[pick(txs.size())], txs[pick(txs.size())]);
            break;
        case 5: {  // an input again, or moved to another output or transaction
            if (txs.empty()) return false;
            Transaction& tx = txs[pick(txs.size())];
            if (tx.inputs.empty()) return false;
            TxIn& in = tx.inputs[pick(tx.inputs.size())];
            const std::size_t how = pick(3);
            if (how == 0) tx.inputs.push_back(in);
            else if (how == 1) in.previous_output.vout += static_cast<std::uint32_t>(nudge() > 0 ? 1 : -1);
            else in.previous_output.txid = judge::txid(txs[pick(txs.size())]);
            break;
        }
        case 6: {  // an output again
            if (txs.empty()) return false;
            Transaction& tx = txs[pick(txs.size())];
            if (tx.outputs.empty()) return false;
            tx.outputs.push_back(tx.outputs[pick(tx.outputs.size())]);
            break;
        }
        case 7:
            block.header.time = static_cast<std::uint32_t>(static_cast<std::int64_t>(block.header.time) + nudge() * 10);
            break;
        case 8:
            block.header.bits += static_cast<std::uint32_t>(pick(2) == 0 ? 1 : -1) << (8 * pick(4));
            break;
        default:
            block.header.version += static_cast<std::uint32_t>(pick(2) == 0 ? 1 : -1);
            break;
    }
    line = encode_wire_line(*decoded);
    return true;
}

}  // namespace vove::fuzz
