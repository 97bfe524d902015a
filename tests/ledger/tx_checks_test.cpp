#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/blast_records.h"
#include "chain_fixture.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "ledger/tx_checks.h"

namespace vove {
namespace {

Bytes script_of(const Address& a) { return build_p2pkh_script(a); }
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Key {
    SecretKey secret;
    CompressedPublicKey pub;
    Address address;
};

Key make_key(std::uint8_t tag, const std::string& prefix) {
    std::array<std::uint8_t, 32> raw{};
    raw[31] = tag;
    raw[0] = 1;
    Key k{*secret_key_from_bytes(raw), {}, {}};
    k.pub = derive_compressed_public_key(k.secret);
    k.address = Address{prefix, hash160(k.pub)};
    return k;
}

class TxChecks : public ::testing::Test {
protected:
    void SetUp() override {
        config = testing::regtest_config("unused");
        key = make_key(1, config.network.address_prefix);
        other = make_key(2, config.network.address_prefix);
        coin = OutPoint{sha256d(text_bytes("funding")), 0};
        utxos[coin] = CoinRecord{TxOut{10000, script_of(key.address)}, 1, false};
    }
    // Pays `amount` to `other` from `coin`, signed by `key`.
    Transaction payment(std::uint64_t amount) const {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
        tx.outputs.push_back(TxOut{amount, script_of(other.address)});
        sign(tx);
        return tx;
    }
    void sign(Transaction& tx) const {
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            const auto it = utxos.find(tx.inputs[i].previous_output);
            const Hash32 h = *compute_signature_hash(tx, i, it->second.tx_out.script_pubkey);
            tx.inputs[i].signature_script = *encode_signature_script(key.pub, sign_ecdsa_der(key.secret, h));
        }
    }
    std::string inputs_error(const Transaction& tx, std::uint32_t height = 10) const {
        auto r = check_tx_inputs(tx, utxos, height, config);
        return r ? "ok" : r.error().message();
    }
    Config config;
    Key key, other;
    OutPoint coin;
    UtxoMap utxos;
};

Transaction with_outputs(std::uint32_t version, bool null_input, std::size_t outputs, std::uint64_t value = 1) {
    Transaction tx;
    tx.version = version;
    tx.inputs.push_back(TxIn{null_input ? OutPoint::null() : OutPoint{Hash32{1}, 0}, {}, 0});
    tx.outputs.assign(outputs, TxOut{value, {}});
    return tx;
}

TEST(TxSanity, ShapesLimitsAndAmounts) {
    constexpr std::uint32_t kShare = 0x5A415653;
    constexpr std::uint64_t M = MAX_MONEY;
    Transaction no_inputs;
    no_inputs.version = 1;
    no_inputs.outputs.push_back(TxOut{1, {}});
    Transaction dup = with_outputs(1, false, 1);
    dup.inputs.push_back(dup.inputs[0]);
    struct Case {
        const char* what;
        Transaction tx;
        std::uint64_t max_money;
        std::string error;
    };
    const Case cases[] = {
        {"no inputs", no_inputs, M, "tx must have inputs and outputs"},
        {"spend without outputs", with_outputs(1, false, 0), M, "tx must have inputs and outputs"},
        {"coinbase without outputs", with_outputs(1, true, 0), M, "ok"},
        {"pool share form", with_outputs(kShare, true, 0), M, "ok"},
        {"share version, other input, no outputs", with_outputs(kShare, false, 0), M, "tx must have inputs and outputs"},
        {"260 outputs", with_outputs(1, false, 260), M, "ok"},
        {"261 outputs", with_outputs(1, false, 261), M, "tx has too many outputs; max send/blast entries is 256"},
        {"coinbase with 300 outputs", with_outputs(1, true, 300), M, "ok"},
        {"share version with outputs", with_outputs(kShare, true, 261), M, "tx has too many outputs; max send/blast entries is 256"},
        {"duplicate input", dup, M, "duplicate input"},
        {"zero value", with_outputs(1, false, 1, 0), M, "amount out of range"},
        {"value at the ceiling", with_outputs(1, false, 1, M), M, "ok"},
        {"value above configured money", with_outputs(1, false, 1, 1001), 1000, "amount out of range"},
        {"value above fixed money", with_outputs(1, false, 1, M + 1), M + 10, "amount out of range"},
        {"total above money", with_outputs(1, false, 3, 1000), 2500, "output total exceeds max money"},
    };
    for (const Case& c : cases) {
        auto r = check_transaction_sanity(c.tx, c.max_money);
        EXPECT_EQ(r ? "ok" : r.error().message(), c.error) << c.what;
    }
}

TEST_F(TxChecks, OrdinarySpendRules) {
    const Transaction good = payment(9000);
    EXPECT_EQ(check_tx_inputs(good, utxos, 10, config).value(), 1000u);
    EXPECT_TRUE(is_coinbase_shaped(with_outputs(1, true, 1)));
    EXPECT_EQ(check_tx_inputs(with_outputs(1, true, 1), UtxoMap{}, 10, config).value(), 0u);
    EXPECT_EQ(check_tx_inputs(with_outputs(0x5A415653, true, 0), UtxoMap{}, 10, config).value(), 0u);

    struct Case {
        const char* what;
        void (*mutate)(Transaction&, UtxoMap&, const OutPoint&);
        std::string error;
    };
    const Case cases[] = {
        {"missing coin", [](Transaction&, UtxoMap& u, const OutPoint&) { u.clear(); },
         "missing UTXO " + hash_to_hex(sha256d(text_bytes("funding"))) + ":0"},
        {"not pay-to-key-hash", [](Transaction&, UtxoMap& u, const OutPoint& c) { u[c].tx_out.script_pubkey.push_back(0); },
         "unsupported script_pubkey"},
        {"script too short", [](Transaction& t, UtxoMap&, const OutPoint&) { t.inputs[0].signature_script = {33, 0, 1}; },
         "signature script too short"},
        {"key longer than script", [](Transaction& t, UtxoMap&, const OutPoint&) { t.inputs[0].signature_script = {33, 0, 1, 2, 3}; },
         "bad public key length"},
        {"signature length off", [](Transaction& t, UtxoMap&, const OutPoint&) { t.inputs[0].signature_script.push_back(0); },
         "bad signature length"},
        {"empty key and signature", [](Transaction& t, UtxoMap&, const OutPoint&) { t.inputs[0].signature_script = {0, 0, 0, 0}; },
         "pubkey hash mismatch"},
        {"changed after signing", [](Transaction& t, UtxoMap&, const OutPoint&) { t.outputs[0].value -= 1; },
         "signature verification failed"},
        {"spends more than it has", [](Transaction& t, UtxoMap& u, const OutPoint& c) { u[c].tx_out.value = 8999; (void)t; },
         "insufficient input value"},
        {"duplicate input before lookup", [](Transaction& t, UtxoMap& u, const OutPoint&) { t.inputs.push_back(t.inputs[0]); u.clear(); },
         "duplicate input"},
    };
    for (const Case& c : cases) {
        Transaction tx = good;
        UtxoMap saved = utxos;
        c.mutate(tx, utxos, coin);
        EXPECT_EQ(inputs_error(tx), c.error) << c.what;
        utxos = saved;
    }
}

TEST_F(TxChecks, CoinbaseMaturity) {
    config.consensus.coinbase_maturity = 100;
    utxos[coin].is_coinbase = true;
    utxos[coin].height = 5;
    const Transaction tx = payment(9000);
    EXPECT_EQ(inputs_error(tx, 105), "ok");
    EXPECT_EQ(inputs_error(tx, 104), "premature coinbase spend");
    utxos[coin].height = 200;  // age counts 0 when the coin is "newer"
    EXPECT_EQ(inputs_error(tx, 150), "premature coinbase spend");
}

class Rurud : public TxChecks {
protected:
    const std::string code = "launch-code_2024";
    std::string code_hash() const { return *blast_code_hash(code); }
    Bytes vault_script(std::string_view asset, std::uint64_t per_claim, std::uint32_t remaining) const {
        return text_bytes(*build_blast_vault_marker(asset, key.address, code_hash(), per_claim, remaining));
    }
    Transaction create_vault(std::uint64_t value, std::uint32_t claims, std::string_view asset = "ZAV") {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{coin, {}, 0xffffffffu});
        tx.outputs.push_back(TxOut{value, vault_script(asset, 1000, claims)});
        sign(tx);
        return tx;
    }
    // A claim of the vault coin at `vault` by `other`.
    Transaction claim(const OutPoint& vault, std::uint64_t rest, std::uint32_t rest_claims) const {
        Transaction tx;
        tx.version = 1;
        tx.inputs.push_back(TxIn{vault, text_bytes(cat("BLAST1|claim|", format_address(other.address), "|", code)), 0});
        tx.outputs.push_back(TxOut{1000, script_of(other.address)});
        if (rest_claims > 0) tx.outputs.push_back(TxOut{rest, vault_script("ZAV", 1000, rest_claims)});
        return tx;
    }
};

TEST_F(Rurud, VaultOutputRule) {
    EXPECT_EQ(check_tx_inputs(create_vault(3000, 3), utxos, 10, config).value(), 7000u);
    EXPECT_EQ(inputs_error(create_vault(2999, 3)), "Rurud ZAV vault output must equal per_claim * claims");
    EXPECT_EQ(inputs_error(create_vault(5, 3, "YOV")), "ok");

    Transaction big = create_vault(1000, 1);
    big.outputs[0].script_pubkey = text_bytes(cat("BLAST1|vault|ZAV|", format_address(key.address), "|", code_hash(), "|1000|257"));
    sign(big);
    EXPECT_EQ(inputs_error(big), "Rurud entries exceed 256");

    Transaction two = create_vault(3000, 3);
    two.outputs.push_back(two.outputs[0]);
    sign(two);
    EXPECT_EQ(inputs_error(two, 0), "Rurud activates at block #1");
    EXPECT_EQ(inputs_error(two), "only one Rurud vault output per tx is allowed in v1.4.8");

    config.network.name = "mainnet";
    EXPECT_EQ(inputs_error(create_vault(3000, 3), 10599), "Rurud activates at block #10600");
    EXPECT_EQ(inputs_error(create_vault(3000, 3), 10600), "ok");
}

TEST_F(Rurud, ClaimsEmptyTheVaultStepByStep) {
    Transaction create = create_vault(3000, 3);
    ASSERT_TRUE(apply_tx_to_utxo(create, utxos, 10, false));
    OutPoint vault{compute_txid(create), 0};
    for (std::uint32_t left = 3; left >= 1; --left) {
        const Transaction c = claim(vault, 1000 * (left - 1), left - 1);
        EXPECT_TRUE(is_blast_claim_tx(c.inputs, config.network.address_prefix));
        ASSERT_EQ(inputs_error(c), "ok") << left;
        ASSERT_TRUE(apply_tx_to_utxo(c, utxos, 11, false));
        vault = OutPoint{compute_txid(c), 1};
    }
    EXPECT_FALSE(utxos.contains(vault));  // the last claim left no vault
}

TEST_F(Rurud, ClaimRuleFailures) {
    Transaction create = create_vault(3000, 3);
    ASSERT_TRUE(apply_tx_to_utxo(create, utxos, 10, false));
    const OutPoint vault{compute_txid(create), 0};
    const Transaction good = claim(vault, 2000, 2);
    const std::string vault_hash = hash_to_hex(vault.txid);
    struct Case {
        const char* what;
        void (*mutate)(Transaction&, UtxoMap&, const OutPoint&, const Address&);
        std::string error;
    };
    const Case cases[] = {
        {"wrong code", [](Transaction& t, UtxoMap&, const OutPoint&, const Address& a) {
             t.inputs[0].signature_script = text_bytes(cat("BLAST1|claim|", format_address(a), "|another-code-99")); },
         "invalid Rurud code"},
        {"three outputs", [](Transaction& t, UtxoMap&, const OutPoint&, const Address&) { t.outputs.push_back(t.outputs[0]); },
         "Rurud claim must have claimant output and optional remaining vault output"},
        {"vault gone", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) { u.erase(v); },
         "missing Rurud vault input"},
        {"not a vault", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) { u[v].tx_out.script_pubkey = {1}; },
         "Rurud claim input is not a vault"},
        {"YOV vault", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) {
             auto& s = u[v].tx_out.script_pubkey; s[13] = 'Y'; s[14] = 'O'; s[15] = 'V'; },
         "only ZAV Rurud claims are supported in v1.4.8"},
        {"vault short of a share", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) { u[v].tx_out.value = 999; },
         "Rurud vault insufficient value"},
        {"share amount", [](Transaction& t, UtxoMap&, const OutPoint&, const Address&) { t.outputs[0].value = 999; },
         "Rurud claimant output amount mismatch"},
        {"share to someone else", [](Transaction& t, UtxoMap&, const OutPoint&, const Address&) { t.outputs[0].script_pubkey[5] ^= 1; },
         "Rurud claimant output address mismatch"},
        {"final claim re-creates", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) { u[v].tx_out.value = 1000; },
         "Rurud fully-claimed tx must not recreate vault"},
        {"rest not re-created", [](Transaction& t, UtxoMap&, const OutPoint&, const Address&) { t.outputs.pop_back(); },
         "Rurud claim must recreate remaining vault"},
        {"rest amount", [](Transaction&, UtxoMap& u, const OutPoint& v, const Address&) { u[v].tx_out.value = 3500; },
         "Rurud remaining vault amount mismatch"},
        {"rest record in lower case", [](Transaction& t, UtxoMap&, const OutPoint&, const Address&) {
             auto& s = t.outputs[1].script_pubkey; s[13] = 'z'; s[14] = 'a'; s[15] = 'v'; },
         "Rurud remaining vault script mismatch"},
    };
    for (const Case& c : cases) {
        Transaction tx = good;
        UtxoMap saved = utxos;
        c.mutate(tx, utxos, vault, other.address);
        EXPECT_EQ(inputs_error(tx), c.error) << c.what;
        utxos = saved;
    }
    EXPECT_EQ(inputs_error(good, 0), "Rurud activates at block #1");

    // A claim naming another network's address is no claim: the vault is then
    // an ordinary coin that no signature can spend.
    Transaction foreign = good;
    const Address elsewhere{"tzav", other.address.hash160};
    foreign.inputs[0].signature_script = text_bytes(cat("BLAST1|claim|", format_address(elsewhere), "|", code));
    EXPECT_FALSE(is_blast_claim_tx(foreign.inputs, config.network.address_prefix));
    EXPECT_EQ(inputs_error(foreign), "unsupported script_pubkey");
    // Two inputs: judged as an ordinary spend.
    Transaction two = good;
    two.inputs.push_back(TxIn{coin, {}, 0});
    EXPECT_EQ(inputs_error(two), "unsupported script_pubkey");
}

TEST_F(TxChecks, ApplyToUtxo) {
    const Transaction coinbase = with_outputs(1, true, 2, 50);
    UtxoMap map;
    ASSERT_TRUE(apply_tx_to_utxo(coinbase, map, 3, true));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(OutPoint{compute_txid(coinbase), 1}), (CoinRecord{TxOut{50, {}}, 3, true}));
    EXPECT_EQ(apply_tx_to_utxo(coinbase, map, 3, true).error().message(), "duplicate created outpoint");
    EXPECT_TRUE(apply_tx_to_utxo(with_outputs(0x5A415653, true, 0), map, 3, false));
    EXPECT_EQ(map.size(), 2u);

    const Transaction spend = payment(9000);
    EXPECT_EQ(apply_tx_to_utxo(spend, map, 4, false).error().message(), "missing UTXO during connect");

    // The overlay gives the same map without touching its base.
    UtxoMap direct = utxos;
    ASSERT_TRUE(apply_tx_to_utxo(spend, direct, 4, false));
    UtxoOverlay overlay(utxos);
    ASSERT_TRUE(overlay.apply(spend, 4, false));
    EXPECT_EQ(overlay.apply(spend, 4, false).error().message(), "missing UTXO during connect");
    EXPECT_EQ(overlay.find(coin), nullptr);
    EXPECT_TRUE(utxos.contains(coin));
    UtxoMap committed = utxos;
    overlay.commit_to(committed);
    EXPECT_EQ(committed, direct);
}

}  // namespace
}  // namespace vove
