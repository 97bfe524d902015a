#pragma once
// The byte forms and digests a judge of the chain needs, written here from
// the encodings themselves rather than taken from the node: a fault in the
// node's serializer, merkle tree or hash would otherwise be shared by the
// judge and pass unseen. SHA-256 and RIPEMD-160 come from libcrypto's
// one-shot digest; everything else (CompactSize, transaction and header
// bytes, the signing form, txids, the merkle tree, pay-to-key-hash scripts)
// is this file's.
//
//   const Hash32 id = judge::txid(tx);
//   const Hash32 root = judge::merkle_root(ids);
//   const Hash32 digest = judge::signing_digest(tx, 0, spent_script);

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "ledger/records.h"

namespace vove::fuzz::judge {

using Digest20 = std::array<std::uint8_t, 20>;

namespace detail {
template <std::size_t N>
std::array<std::uint8_t, N> digest(std::span<const std::uint8_t> data, const EVP_MD* md) {
    std::array<std::uint8_t, N> out{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1 || size != N) {
        std::fprintf(stderr, "fuzz: libcrypto digest failed\n");
        std::abort();
    }
    return out;
}
}  // namespace detail

inline Hash32 single_sha(std::span<const std::uint8_t> data) { return detail::digest<32>(data, EVP_sha256()); }
inline Hash32 double_sha(std::span<const std::uint8_t> data) { return single_sha(single_sha(data)); }
// RIPEMD-160 of SHA-256: the key hash an address and a payment script carry.
inline Digest20 key_hash_of(std::span<const std::uint8_t> data) {
    const Hash32 inner = single_sha(data);
    return detail::digest<20>(inner, EVP_ripemd160());
}

inline void put_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_count(Bytes& out, std::uint64_t n) {
    if (n < 253) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
        out.push_back(0xfd);
        put_le(out, n, 2);
    } else if (n <= 0xffffffffu) {
        out.push_back(0xfe);
        put_le(out, n, 4);
    } else {
        out.push_back(0xff);
        put_le(out, n, 8);
    }
}

inline void put_script(Bytes& out, std::span<const std::uint8_t> script) {
    put_count(out, script.size());
    out.insert(out.end(), script.begin(), script.end());
}

// Input `index`'s script slot holding `script` and every other input's
// empty: the form a signature commits to.
struct Substitution {
    std::size_t index;
    std::span<const std::uint8_t> script;
};

inline Bytes tx_bytes(const Transaction& tx, std::optional<Substitution> substitution = std::nullopt) {
    Bytes out;
    put_le(out, tx.version, 4);
    put_count(out, tx.inputs.size());
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const TxIn& in = tx.inputs[i];
        out.insert(out.end(), in.previous_output.txid.begin(), in.previous_output.txid.end());
        put_le(out, in.previous_output.vout, 4);
        if (!substitution) put_script(out, in.signature_script);
        else if (substitution->index == i) put_script(out, substitution->script);
        else out.push_back(0x00);
        put_le(out, in.sequence, 4);
    }
    put_count(out, tx.outputs.size());
    for (const TxOut& o : tx.outputs) {
        put_le(out, o.value, 8);
        put_script(out, o.script_pubkey);
    }
    put_le(out, tx.locktime, 4);
    return out;
}

inline Hash32 txid(const Transaction& tx) { return double_sha(tx_bytes(tx)); }

// What the signature of input `index` signs: the signing form with the
// spent coin's script in that input's slot, then the u32 1.
inline Hash32 signing_digest(const Transaction& tx, std::size_t index, std::span<const std::uint8_t> spent) {
    Bytes form = tx_bytes(tx, Substitution{index, spent});
    put_le(form, 1, 4);
    return double_sha(form);
}

inline Bytes header_form(const BlockHeader& header) {
    Bytes out;
    out.reserve(80);
    put_le(out, header.version, 4);
    out.insert(out.end(), header.prev_block_hash.begin(), header.prev_block_hash.end());
    out.insert(out.end(), header.merkle_root.begin(), header.merkle_root.end());
    put_le(out, header.time, 4);
    put_le(out, header.bits, 4);
    put_le(out, header.nonce, 4);
    return out;
}

inline Hash32 block_id(const BlockHeader& header) { return double_sha(header_form(header)); }

// The root of the tree over `ids`: 32 zero bytes for none, the one id
// itself, else pairs hashed level by level, an odd level's last doubled.
inline Hash32 merkle_root(std::vector<Hash32> ids) {
    if (ids.empty()) return Hash32{};
    while (ids.size() > 1) {
        if (ids.size() % 2 == 1) ids.push_back(ids.back());
        std::vector<Hash32> up;
        for (std::size_t i = 0; i < ids.size(); i += 2) {
            std::array<std::uint8_t, 64> pair{};
            std::copy(ids[i].begin(), ids[i].end(), pair.begin());
            std::copy(ids[i + 1].begin(), ids[i + 1].end(), pair.begin() + 32);
            up.push_back(double_sha(pair));
        }
        ids = std::move(up);
    }
    return ids.front();
}

inline Hash32 block_merkle_root(const std::vector<Transaction>& txs) {
    std::vector<Hash32> ids;
    for (const Transaction& tx : txs) ids.push_back(txid(tx));
    return merkle_root(std::move(ids));
}

// OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG, and back.
inline Bytes pay_to_key_hash(const Digest20& hash) {
    Bytes script{0x76, 0xa9, 0x14};
    script.insert(script.end(), hash.begin(), hash.end());
    script.push_back(0x88);
    script.push_back(0xac);
    return script;
}

inline std::optional<Digest20> paid_key_hash(std::span<const std::uint8_t> script) {
    if (script.size() != 25 || script[0] != 0x76 || script[1] != 0xa9 || script[2] != 0x14 || script[23] != 0x88 ||
        script[24] != 0xac)
        return std::nullopt;
    Digest20 hash{};
    std::copy(script.begin() + 3, script.begin() + 23, hash.begin());
    return hash;
}

// A signature script's parts: u16 LE key length, key, u16 LE signature
// length, signature, nothing after; none for another framing.
struct SignatureParts {
    std::span<const std::uint8_t> key;
    std::span<const std::uint8_t> signature;
};

inline std::optional<SignatureParts> signature_parts(std::span<const std::uint8_t> script) {
    if (script.size() < 4) return std::nullopt;
    const std::size_t key_len = script[0] | std::size_t{script[1]} << 8;
    if (script.size() < key_len + 4) return std::nullopt;
    const std::size_t sig_len = script[2 + key_len] | std::size_t{script[3 + key_len]} << 8;
    if (script.size() != key_len + sig_len + 4) return std::nullopt;
    return SignatureParts{script.subspan(2, key_len), script.subspan(4 + key_len, sig_len)};
}

inline Bytes signature_script(std::span<const std::uint8_t> key, std::span<const std::uint8_t> signature) {
    Bytes script;
    put_le(script, key.size(), 2);
    script.insert(script.end(), key.begin(), key.end());
    put_le(script, signature.size(), 2);
    script.insert(script.end(), signature.begin(), signature.end());
    return script;
}

}  // namespace vove::fuzz::judge
