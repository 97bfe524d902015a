#include <gtest/gtest.h>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"

namespace vove {
namespace {

Transaction tx_with_inputs(std::size_t inputs) {
    Transaction tx;
    tx.version = 1;
    tx.locktime = 7;
    for (std::size_t i = 0; i < inputs; ++i) {
        OutPoint at;
        at.txid[0] = static_cast<std::uint8_t>(i);
        at.txid[1] = static_cast<std::uint8_t>(i >> 8);
        at.vout = static_cast<std::uint32_t>(i % 3);
        // Scripts already present must not matter: the signing form blanks them.
        tx.inputs.push_back(TxIn{at, Bytes(i % 5 * 40, 0xab), 0xfffffffeu - static_cast<std::uint32_t>(i)});
    }
    tx.outputs.push_back(TxOut{5000, Bytes(25, 0x76)});
    tx.outputs.push_back(TxOut{1, Bytes(300, 0x51)});
    return tx;
}

// The shared layout gives the hash of one serialization per input, for
// input counts on both sides of the one- and three-byte count and spent
// scripts whose lengths take one, three and five bytes.
TEST(SignatureHasher, SameHashesAsOneSerializationPerInput) {
    const std::vector<Bytes> spent = {Bytes{}, Bytes(25, 0x76), Bytes(252, 1), Bytes(253, 2), Bytes(70'000, 3)};
    for (std::size_t inputs : {1u, 7u, 8u, 252u, 253u, 300u}) {
        const Transaction tx = tx_with_inputs(inputs);
        const SignatureHasher hasher(tx);
        for (std::size_t i = 0; i < inputs; ++i) {
            const Bytes& script = spent[i % spent.size()];
            ASSERT_EQ(hasher.hash(i, script).value(), compute_signature_hash(tx, i, script).value())
                << inputs << " inputs, input " << i;
        }
        EXPECT_EQ(hasher.hash(inputs, spent[1]).error().message(),
                  compute_signature_hash(tx, inputs, spent[1]).error().message());
    }
    EXPECT_EQ(SignatureHasher(Transaction{}).hash(0, {}).error().message(), "sighash input index out of range");
}

// A transaction of many inputs has its signing hashes worked out across
// cores before the ordered checks: the first failure in input order is
// still the one reported, whatever fails after it.
TEST(SignatureHasher, ManyInputChecksReportTheFirstFailureInInputOrder) {
    constexpr std::size_t kInputs = kParallelSighashInputs + 40;
    const Config config = testing::regtest_config("unused");
    std::array<std::uint8_t, 32> raw{};
    raw[0] = 3;
    const SecretKey secret = *secret_key_from_bytes(raw);
    const CompressedPublicKey pub = derive_compressed_public_key(secret);
    const Bytes own = build_p2pkh_script(Address{"rzav", hash160(pub)});
    Hash20 stranger{};
    stranger.fill(9);

    UtxoMap utxos;
    Transaction tx = tx_with_inputs(kInputs);
    tx.outputs = {TxOut{1000, own}};
    for (const TxIn& in : tx.inputs) utxos[in.previous_output] = CoinRecord{TxOut{100, own}, 1, false};
    for (std::size_t i = 0; i < kInputs; ++i) {
        const Hash32 h = compute_signature_hash(tx, i, own).value();
        tx.inputs[i].signature_script = encode_signature_script(pub, sign_ecdsa_der(secret, h)).value();
    }
    ASSERT_EQ(check_tx_inputs(tx, utxos, 10, config).value(), kInputs * 100 - 1000);

    const auto missing = [&](std::size_t i) {
        return "missing UTXO " + hash_to_hex(tx.inputs[i].previous_output.txid) + ":" +
               std::to_string(tx.inputs[i].previous_output.vout);
    };
    enum class Break { signature, coin, owner };
    struct Case {
        std::vector<std::pair<std::size_t, Break>> breaks;
        std::string first_error;
    };
    const std::vector<Case> cases = {
        {{{kInputs - 1, Break::signature}}, "signature verification failed"},
        {{{3, Break::signature}, {5, Break::coin}}, "signature verification failed"},
        {{{5, Break::coin}, {3 + kInputs / 2, Break::signature}}, missing(5)},
        {{{0, Break::owner}, {1, Break::signature}}, "pubkey hash mismatch"},
        {{{kInputs - 2, Break::coin}, {kInputs - 1, Break::owner}}, missing(kInputs - 2)},
    };
    for (const Case& c : cases) {
        Transaction broken = tx;
        UtxoMap coins = utxos;
        for (const auto& [i, what] : c.breaks) {
            if (what == Break::signature) broken.inputs[i].signature_script.back() ^= 1;
            if (what == Break::coin) coins.erase(broken.inputs[i].previous_output);
            if (what == Break::owner)
                coins[broken.inputs[i].previous_output].tx_out.script_pubkey =
                    build_p2pkh_script(Address{"rzav", stranger});
        }
        auto checked = check_tx_inputs(broken, coins, 10, config);
        ASSERT_FALSE(checked) << c.first_error;
        EXPECT_EQ(checked.error().message(), c.first_error);
    }
}

}  // namespace
}  // namespace vove
