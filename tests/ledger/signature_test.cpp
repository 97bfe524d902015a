#include <gtest/gtest.h>
#include <secp256k1.h>

#include <thread>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "support/process_memory.h"
#include "util/text.h"

namespace vove {
namespace {

SecretKey key_of(std::uint8_t last) {
    std::array<std::uint8_t, 32> raw{};
    raw[31] = last;
    raw[0] = 0x42;
    return *secret_key_from_bytes(raw);
}

Hash32 some_hash(std::uint8_t b) {
    Hash32 h;
    h.fill(b);
    return h;
}

Transaction two_input_tx() {
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{OutPoint{some_hash(1), 0}, {}, 0xffffffff});
    tx.inputs.push_back(TxIn{OutPoint{some_hash(2), 3}, {}, 0xffffffff});
    tx.outputs.push_back(TxOut{1000, Bytes(25, 0x76)});
    return tx;
}

// The high-S twin: same R, S replaced by n - S.
Bytes high_s_twin(const Bytes& der) {
    const secp256k1_context* ctx = secp256k1_context_static;
    secp256k1_ecdsa_signature sig;
    EXPECT_TRUE(secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size()));
    std::uint8_t compact[64];
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &sig);
    EXPECT_TRUE(secp256k1_ec_seckey_negate(ctx, compact + 32));
    // parse_compact accepts high S; serialize_der writes it as is.
    EXPECT_TRUE(secp256k1_ecdsa_signature_parse_compact(ctx, &sig, compact));
    std::uint8_t out[72];
    std::size_t len = sizeof out;
    secp256k1_ecdsa_signature_serialize_der(ctx, out, &len, &sig);
    return Bytes(out, out + len);
}

bool is_low_s(const Bytes& der) {
    secp256k1_ecdsa_signature sig, normal;
    secp256k1_ecdsa_signature_parse_der(secp256k1_context_static, &sig, der.data(), der.size());
    return secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &normal, &sig) == 0;
}

TEST(SignatureHash, CommitsToTheRightFields) {
    Transaction tx = two_input_tx();
    const Bytes spent = {0x76, 0xa9, 0x14};
    const Hash32 h0 = *compute_signature_hash(tx, 0, spent);
    const Hash32 h1 = *compute_signature_hash(tx, 1, spent);
    EXPECT_NE(h0, h1);

    Bytes preimage = serialize_tx(tx, SigningSubstitution{1, spent});
    preimage.insert(preimage.end(), {1, 0, 0, 0});
    EXPECT_EQ(h1, sha256d(preimage));

    // Signature scripts never count, so signing order does not matter.
    tx.inputs[0].signature_script = Bytes(100, 0xaa);
    tx.inputs[1].signature_script = Bytes{1};
    EXPECT_EQ(*compute_signature_hash(tx, 1, spent), h1);
    EXPECT_EQ(*compute_signature_hash(tx, 0, spent), h0);
    // The spent script, the outputs and the sequences do count.
    EXPECT_NE(*compute_signature_hash(tx, 1, Bytes{0x76}), h1);
    tx.inputs[0].sequence = 0;
    EXPECT_NE(*compute_signature_hash(tx, 1, spent), h1);

    EXPECT_EQ(compute_signature_hash(tx, 2, spent).error().message(),
              "sighash input index out of range");
    EXPECT_EQ(compute_signature_hash(Transaction{}, 0, spent).error().message(),
              "sighash input index out of range");
}

TEST(SecretKeyText, Parse) {
    const std::string hex64 = "c0ffee" + std::string(58, '1');
    auto k = parse_secret_key_hex(cat(" \n", hex64, "\t "));
    ASSERT_TRUE(k);
    EXPECT_EQ(encode_hex(k->bytes), hex64);

    const struct {
        std::string text;
        std::string_view error;
    } bad[] = {
        {std::string(62, '1'), "secret key must be 32 bytes"},
        {std::string(66, '1'), "secret key must be 32 bytes"},
        {"", "secret key must be 32 bytes"},
        {std::string(63, '1'), "Odd number of digits"},
        {cat("1q", std::string(62, '1')), "Invalid character 'q' at position 1"},
        {std::string(64, '0'), "malformed or out-of-range secret key"},
        // The group order itself, and everything above it, is out of range.
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
         "malformed or out-of-range secret key"},
        {std::string(64, 'f'), "malformed or out-of-range secret key"},
    };
    for (const auto& c : bad) {
        auto r = parse_secret_key_hex(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    EXPECT_TRUE(parse_secret_key_hex(
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140"));
}

TEST(PublicKeys, DeriveAndCompress) {
    std::array<std::uint8_t, 32> one{};
    one[31] = 1;
    const CompressedPublicKey g = derive_compressed_public_key(*secret_key_from_bytes(one));
    EXPECT_EQ(encode_hex(g), "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

    const SecretKey key = generate_secret_key();
    const CompressedPublicKey pub = derive_compressed_public_key(key);
    EXPECT_TRUE(pub[0] == 0x02 || pub[0] == 0x03);
    EXPECT_EQ(compress_public_key(pub), pub);

    secp256k1_pubkey parsed;
    ASSERT_TRUE(secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, pub.data(), pub.size()));
    std::uint8_t full[65];
    std::size_t len = sizeof full;
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, full, &len, &parsed,
                                  SECP256K1_EC_UNCOMPRESSED);
    EXPECT_EQ(compress_public_key(std::span<const std::uint8_t>(full, len)), pub);
    EXPECT_FALSE(compress_public_key({}));
    EXPECT_FALSE(compress_public_key(std::span(pub).first(32)));
}

TEST(Ecdsa, SignDeterministicLowSAndVerify) {
    for (std::uint8_t i = 1; i <= 16; ++i) {
        const SecretKey key = key_of(i);
        const Hash32 hash = sha256(std::span(&i, 1));
        const Bytes sig = sign_ecdsa_der(key, hash);
        EXPECT_LE(sig.size(), 72u);
        EXPECT_EQ(sign_ecdsa_der(key, hash), sig);
        EXPECT_TRUE(is_low_s(sig));
        EXPECT_TRUE(verify_ecdsa(derive_compressed_public_key(key), sig, hash));
    }
}

TEST(Ecdsa, VerifyRefuses) {
    const SecretKey key = key_of(7);
    const CompressedPublicKey pub = derive_compressed_public_key(key);
    const Hash32 hash = some_hash(0x33);
    const Bytes sig = sign_ecdsa_der(key, hash);
    Bytes trailing = sig;
    trailing.push_back(0);
    Bytes padded_r = sig;  // R with a needless leading zero: valid BER, not DER
    padded_r.insert(padded_r.begin() + 4, 0x00);
    padded_r[1] += 1;
    padded_r[3] += 1;
    const Bytes high = high_s_twin(sig);
    ASSERT_NE(high, sig);
    Bytes other_pub(pub.begin(), pub.end());
    other_pub[0] ^= 1;  // the point's negation

    // The plain check, and the cached one after the signature is remembered.
    for (auto verify : {verify_ecdsa, verify_ecdsa_cached}) {
        ASSERT_TRUE(verify(pub, sig, hash));
        EXPECT_FALSE(verify({}, sig, hash));
        EXPECT_FALSE(verify(pub, {}, hash));
        EXPECT_FALSE(verify(pub, trailing, hash));
        EXPECT_FALSE(verify(pub, padded_r, hash));
        EXPECT_FALSE(verify(pub, high, hash));
        EXPECT_FALSE(verify(pub, sig, some_hash(0x34)));
        EXPECT_FALSE(verify(other_pub, sig, hash));
        EXPECT_FALSE(verify(std::span(pub).first(32), sig, hash));
        EXPECT_FALSE(verify(derive_compressed_public_key(key_of(8)), sig, hash));
    }
}

// The process remembers the signatures it found valid, and only those: a
// remembered one spares the curve, anything that differs in key, signature
// or message is checked (and refused) as before.
TEST(Ecdsa, RememberedSignaturesAreExactlyTheValidOnes) {
    forget_remembered_signatures();
    const SecretKey key = key_of(9);
    const CompressedPublicKey pub = derive_compressed_public_key(key);
    const Hash32 hash = some_hash(0x51);
    const Bytes sig = sign_ecdsa_der(key, hash);
    EXPECT_FALSE(is_remembered_signature(pub, sig, hash));
    ASSERT_TRUE(verify_ecdsa_cached(pub, sig, hash));
    EXPECT_TRUE(is_remembered_signature(pub, sig, hash));

    Bytes flipped = sig;
    flipped.back() ^= 1;
    // The same bytes split differently between key and signature.
    Bytes longer_key(pub.begin(), pub.end());
    longer_key.push_back(sig.front());
    const Bytes shorter_sig(sig.begin() + 1, sig.end());
    EXPECT_FALSE(verify_ecdsa_cached(pub, flipped, hash));
    EXPECT_FALSE(verify_ecdsa_cached(pub, sig, some_hash(0x52)));
    EXPECT_FALSE(verify_ecdsa_cached(longer_key, shorter_sig, hash));
    EXPECT_FALSE(is_remembered_signature(pub, flipped, hash));
    EXPECT_FALSE(verify_ecdsa(pub, flipped, hash));

    forget_remembered_signatures();
    EXPECT_FALSE(is_remembered_signature(pub, sig, hash));
    EXPECT_TRUE(verify_ecdsa(pub, sig, hash));
    EXPECT_FALSE(is_remembered_signature(pub, sig, hash));  // the curve check alone keeps nothing
}

TEST(Ecdsa, SignatureScriptRoundTripAcrossThreads) {
    // Each thread signs with its own context while all share the verifier.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &ok] {
            for (std::uint8_t i = 0; i < 25; ++i) {
                const SecretKey key = key_of(static_cast<std::uint8_t>(t * 32 + i + 1));
                const CompressedPublicKey pub = derive_compressed_public_key(key);
                Transaction tx = two_input_tx();
                const Address addr{"zav", hash160(pub)};
                const Bytes spent = build_p2pkh_script(addr);
                const Hash32 h = *compute_signature_hash(tx, 1, spent);
                tx.inputs[1].signature_script = *encode_signature_script(pub, sign_ecdsa_der(key, h));
                const Bytes& ss = tx.inputs[1].signature_script;
                const std::span<const std::uint8_t> key_bytes(ss.data() + 2, 33);
                const std::span<const std::uint8_t> sig_bytes(ss.data() + 37, ss.size() - 37);
                if (hash160(key_bytes) == addr.hash160 &&
                    verify_ecdsa(key_bytes, sig_bytes, *compute_signature_hash(tx, 1, spent)))
                    ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 100);
}

}  // namespace
}  // namespace vove
