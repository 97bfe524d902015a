#include "ledger/signature.h"

#include <secp256k1.h>

#include <cstdio>
#include <cstdlib>

#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "platform/random.h"
#include "util/text.h"

namespace vove {
namespace {

secp256k1_context* new_randomised_context() {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::uint8_t seed[32];
    platform::fill_random(seed);
    if (ctx == nullptr || !secp256k1_context_randomize(ctx, seed)) {
        // The fatal lines of this file end the process at once: they alone
        // may wait for stderr's reader, even in the node.
        std::fputs("fatal: cannot set up the secp256k1 context\n", stderr);
        std::abort();
    }
    return ctx;
}

// Verification never writes to its context, so one context serves every
// thread; creating one per check would double the cost of a verification.
const secp256k1_context* verify_context() {
    static const secp256k1_context* const ctx = new_randomised_context();
    return ctx;
}

// Signing randomises the context's blinding, which mutates it: one per thread.
struct SigningContext {
    secp256k1_context* ctx = new_randomised_context();
    SigningContext() = default;
    SigningContext(const SigningContext&) = delete;
    SigningContext& operator=(const SigningContext&) = delete;
    ~SigningContext() { secp256k1_context_destroy(ctx); }
};

secp256k1_context* signing_context() {
    thread_local SigningContext holder;
    return holder.ctx;
}

}  // namespace

Result<Hash32> compute_signature_hash(const Transaction& tx, std::size_t input_index,
                                      std::span<const std::uint8_t> spent_script) {
    if (input_index >= tx.inputs.size()) return fail("sighash input index out of range");
    // Every input of every replayed block passes here; reuse one buffer per thread.
    thread_local Bytes buf;
    buf.clear();
    serialize_tx_into(buf, tx, SigningSubstitution{input_index, spent_script});
    buf.insert(buf.end(), {0x01, 0x00, 0x00, 0x00});
    return sha256d(buf);
}

SignatureHasher::SignatureHasher(const Transaction& tx) {
    // No input index matches: every input carries the empty script.
    serialize_tx_into(blank_, tx, SigningSubstitution{tx.inputs.size(), {}});
    blank_.insert(blank_.end(), {0x01, 0x00, 0x00, 0x00});
    Bytes count;
    write_compact_size(count, tx.inputs.size());
    // version, input count, then per input: outpoint (36), script length, sequence (4).
    constexpr std::size_t kBlankInput = 36 + 1 + 4;
    at_.reserve(tx.inputs.size());
    before_.reserve(tx.inputs.size());
    Sha256 state;
    std::size_t hashed = 0;
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const std::size_t at = 4 + count.size() + i * kBlankInput + 36;
        state.update(std::span(blank_).subspan(hashed, at - hashed));
        hashed = at;
        at_.push_back(at);
        before_.push_back(state);
    }
}

Result<Hash32> SignatureHasher::hash(std::size_t input_index, std::span<const std::uint8_t> spent_script) const {
    if (input_index >= at_.size()) return fail("sighash input index out of range");
    Sha256 state = before_[input_index];
    thread_local Bytes length;
    length.clear();
    write_compact_size(length, spent_script.size());
    state.update(length).update(spent_script);
    // Past the empty script's single length byte: the rest is as laid out.
    state.update(std::span(blank_).subspan(at_[input_index] + 1));
    const Hash32 once = state.finish();
    return sha256(once);
}

std::optional<SecretKey> secret_key_from_bytes(std::span<const std::uint8_t, 32> bytes) {
    if (!secp256k1_ec_seckey_verify(secp256k1_context_static, bytes.data())) return std::nullopt;
    SecretKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    return key;
}

Result<SecretKey> parse_secret_key_hex(std::string_view text) {
    std::array<std::uint8_t, 32> raw{};
    VOVE_CHECK(decode_hex_into(trim_ws(text), raw, "secret key must be 32 bytes"));
    auto key = secret_key_from_bytes(raw);
    if (!key) return fail("malformed or out-of-range secret key");
    return *key;
}

SecretKey generate_secret_key() {
    for (;;) {
        std::array<std::uint8_t, 32> raw;
        platform::fill_random(raw);
        if (auto key = secret_key_from_bytes(raw)) return *key;
    }
}

CompressedPublicKey derive_compressed_public_key(const SecretKey& key) {
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(signing_context(), &pub, key.bytes.data())) {
        // Unreachable: a SecretKey is valid by construction.
        std::fputs("fatal: invalid secret key\n", stderr);
        std::abort();
    }
    CompressedPublicKey out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &len, &pub,
                                  SECP256K1_EC_COMPRESSED);
    return out;
}

std::optional<CompressedPublicKey> compress_public_key(std::span<const std::uint8_t> pubkey) {
    if (pubkey.empty()) return std::nullopt;
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_static, &pub, pubkey.data(), pubkey.size()))
        return std::nullopt;
    CompressedPublicKey out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out.data(), &len, &pub,
                                  SECP256K1_EC_COMPRESSED);
    return out;
}

Bytes sign_ecdsa_der(const SecretKey& key, const Hash32& hash) {
    secp256k1_ecdsa_signature sig;
    // Default nonce function: RFC 6979, no extra data, so signatures are deterministic.
    if (!secp256k1_ecdsa_sign(signing_context(), &sig, hash.data(), key.bytes.data(), nullptr,
                              nullptr)) {
        std::fputs("fatal: signing with an invalid secret key\n", stderr);
        std::abort();
    }
    std::uint8_t der[72];
    std::size_t len = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(secp256k1_context_static, der, &len, &sig);
    return Bytes(der, der + len);
}

bool verify_ecdsa(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> signature,
                  const Hash32& hash) {
    if (pubkey.empty() || signature.empty()) return false;
    const secp256k1_context* ctx = verify_context();
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_parse(ctx, &pub, pubkey.data(), pubkey.size())) return false;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ecdsa_signature_parse_der(ctx, &sig, signature.data(), signature.size()))
        return false;
    // No normalisation: a high-S signature fails here, as it must.
    return secp256k1_ecdsa_verify(ctx, &sig, hash.data(), &pub) == 1;
}

}  // namespace vove
