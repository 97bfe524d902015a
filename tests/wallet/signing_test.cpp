#include <gtest/gtest.h>
#include <secp256k1.h>

#include <vector>

#include "ledger/address.h"
#include "ledger/signature.h"
#include "wallet/signing.h"
#include "wallet_fixture.h"

namespace vove {
namespace {

using namespace vove::testing;

SelectedCoin coin_for(const WalletKey& key, std::uint8_t tag) {
    return SelectedCoin{outpoint(tag), COIN, script_of(key), 1, false, key};
}

Transaction unsigned_tx(std::span<const SelectedCoin> coins, std::size_t inputs) {
    Transaction tx;
    tx.version = 1;
    for (std::size_t i = 0; i < inputs; ++i)
        tx.inputs.push_back(TxIn{outpoint(static_cast<std::uint8_t>(100 + i)), {}, 0xffffffffu});
    for (std::size_t i = 0; i < coins.size() && i < inputs; ++i)
        tx.inputs[i].previous_output = coins[i].outpoint;
    tx.outputs.push_back(TxOut{COIN / 2, script_of(test_key(9))});
    return tx;
}

TEST(Signing, EachInputIsSignedByItsCoinsKey) {
    const WalletKey a = test_key(1), b = test_key(2);
    const SelectedCoin coins[] = {coin_for(a, 1), coin_for(b, 2)};
    const Transaction tx = unsigned_tx(coins, 2);
    auto signed_tx = sign_transaction_inputs(tx, coins);
    ASSERT_TRUE(signed_tx) << signed_tx.error().display();
    for (std::size_t i = 0; i < 2; ++i) {
        const Bytes& script = signed_tx->inputs[i].signature_script;
        ASSERT_GT(script.size(), 37u);
        EXPECT_EQ(script[0], 33);
        EXPECT_EQ(script[1], 0);
        const Bytes pub(script.begin() + 2, script.begin() + 35);
        EXPECT_EQ(encode_hex(pub), coins[i].key.public_key_hex);
        const std::size_t sig_len = script[35] | (script[36] << 8);
        ASSERT_EQ(script.size(), 37 + sig_len);
        const Bytes sig(script.begin() + 37, script.end());
        const Hash32 hash = compute_signature_hash(tx, i, coins[i].script_pubkey).value();
        EXPECT_TRUE(verify_ecdsa(pub, sig, hash));
    }
    EXPECT_EQ(sign_transaction_inputs(tx, coins).value(), *signed_tx);  // deterministic
    // Everything but the signature scripts is untouched.
    Transaction stripped = *signed_tx;
    for (TxIn& in : stripped.inputs) in.signature_script.clear();
    EXPECT_EQ(stripped, tx);
}

Bytes uncompressed_form(const Bytes& compressed) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_pubkey point;
    EXPECT_EQ(secp256k1_ec_pubkey_parse(ctx, &point, compressed.data(), compressed.size()), 1);
    Bytes out(65);
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &point, SECP256K1_EC_UNCOMPRESSED);
    secp256k1_context_destroy(ctx);
    return out;
}

TEST(Signing, UncompressedPublicKeySignsWithItsCompressedForm) {
    const WalletKey key = test_key(3);
    const Bytes compressed = decode_hex(key.public_key_hex).value();
    WalletKey long_form = key;
    long_form.public_key_hex = encode_hex(uncompressed_form(compressed));
    ASSERT_EQ(long_form.public_key_hex.size(), 130u);
    const SelectedCoin coins[] = {coin_for(long_form, 1)};
    const SelectedCoin reference_coins[] = {coin_for(key, 1)};
    // Fewer coins than inputs: the last input keeps its (empty) script.
    const Transaction tx = unsigned_tx(coins, 2);
    auto signed_tx = sign_transaction_inputs(tx, coins).value();
    EXPECT_EQ(signed_tx, sign_transaction_inputs(tx, reference_coins).value());
    EXPECT_TRUE(signed_tx.inputs[1].signature_script.empty());
    EXPECT_EQ(Bytes(signed_tx.inputs[0].signature_script.begin() + 2,
                    signed_tx.inputs[0].signature_script.begin() + 35),
              compressed);
}

// Many inputs are signed across cores: each by its coin's key, the same
// scripts as one at a time, and the first failure in input order reported.
TEST(Signing, ManyInputsAcrossCores) {
    std::vector<SelectedCoin> coins;
    for (std::uint8_t i = 0; i < 12; ++i) coins.push_back(coin_for(test_key(static_cast<std::uint8_t>(1 + i % 3)), i));
    const Transaction tx = unsigned_tx(coins, coins.size());
    const Transaction signed_tx = sign_transaction_inputs(tx, coins).value();
    // Seven coins sign one at a time; their scripts are the same.
    const Transaction first_seven = sign_transaction_inputs(tx, std::span(coins).first(7)).value();
    for (std::size_t i = 0; i < coins.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& script = signed_tx.inputs[i].signature_script;
        if (i < 7) {
            EXPECT_EQ(script, first_seven.inputs[i].signature_script);
        }
        const Bytes pub(script.begin() + 2, script.begin() + 35);
        const Bytes sig(script.begin() + 37, script.end());
        EXPECT_TRUE(verify_ecdsa(pub, sig, compute_signature_hash(tx, i, coins[i].script_pubkey).value()));
    }
    coins[10].key.public_key_hex = "";
    coins[4].key.secret_key_hex = "abc";
    EXPECT_EQ(sign_transaction_inputs(tx, coins).error().display(), "Odd number of digits");
}

TEST(Signing, Failures) {
    const WalletKey a = test_key(1);
    const SelectedCoin three[] = {coin_for(a, 1), coin_for(a, 2), coin_for(a, 3)};
    auto too_many = sign_transaction_inputs(unsigned_tx(three, 2), three);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().display(), "sighash input index out of range");

    SelectedCoin bad_secret = coin_for(a, 1);
    bad_secret.key.secret_key_hex = "abc";
    const SelectedCoin one[] = {bad_secret};
    EXPECT_EQ(sign_transaction_inputs(unsigned_tx(one, 1), one).error().display(),
              "Odd number of digits");

    SelectedCoin bad_public = coin_for(a, 1);
    bad_public.key.public_key_hex = "";
    const SelectedCoin other[] = {bad_public};
    EXPECT_EQ(sign_transaction_inputs(unsigned_tx(other, 1), other).error().display(),
              "malformed public key");
}

}  // namespace
}  // namespace vove
