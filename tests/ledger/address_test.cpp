#include <gtest/gtest.h>

#include "ledger/address.h"
#include "ledger/hash.h"
#include "util/text.h"

namespace vove {
namespace {

Address sample(std::string prefix = "zav") {
    Address a;
    a.prefix = std::move(prefix);
    for (std::size_t i = 0; i < a.hash160.size(); ++i) a.hash160[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
    return a;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(AddressText, FormatsAndRoundTrips) {
    const Address a = sample();
    const std::string text = format_address(a);
    ASSERT_EQ(text.size(), a.prefix.size() + 49);
    EXPECT_EQ(text.substr(0, 4), "zav1");
    EXPECT_EQ(text.substr(4, 40), encode_hex(a.hash160));

    // Checksum: first four bytes of SHA-256d(prefix || hash), nothing between.
    Bytes pre = {'z', 'a', 'v'};
    pre.insert(pre.end(), a.hash160.begin(), a.hash160.end());
    const Hash32 d = sha256d(pre);
    EXPECT_EQ(text.substr(44), encode_hex(std::span(d).first(4)));

    EXPECT_EQ(*parse_address(text), a);
    EXPECT_EQ(*parse_address(cat(" \t", text, "\r\n")), a);
    // Upper-case hex digits parse and format back in lower case.
    const std::string shouting = cat("zav1", upper(text.substr(4)));
    EXPECT_EQ(format_address(*parse_address(shouting)), text);
}

TEST(AddressText, ParseErrorsInRuleOrder) {
    const std::string good = format_address(sample());
    const std::string body = good.substr(4);
    std::string g_at_5 = body;
    g_at_5[5] = 'g';
    const struct {
        std::string text;
        std::string_view error;
    } cases[] = {
        {"", "address missing separator"},
        {"   ", "address missing separator"},
        {"zavxyz", "address missing separator"},
        {cat("1", body), "invalid address format"},
        {cat("zav1", body.substr(1)), "invalid address format"},
        {cat("zav1", body, "0"), "invalid address format"},
        {cat("ZAV1", body), "invalid address format"},
        {cat("z4v1", body), "invalid address format"},
        {cat("zé1", body), "invalid address format"},
        {cat("zav1", g_at_5), "Invalid character 'g' at position 5"},
        // The first "1" separates: a "1" inside the prefix splits it early.
        {cat("za1v1", body), "invalid address format"},
    };
    for (const auto& c : cases) {
        auto r = parse_address(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(AddressText, EveryDigitIsCovered) {
    const std::string good = format_address(sample());
    for (std::size_t i = 4; i < good.size(); ++i) {
        std::string changed = good;
        changed[i] = good[i] == '0' ? '1' : '0';
        auto r = parse_address(changed);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().message(), "invalid address checksum") << i;

        changed[i] = '#';
        EXPECT_EQ(parse_address(changed).error().message(),
                  cat("Invalid character '#' at position ", i - 4));

        changed = good;
        changed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(good[i])));
        EXPECT_TRUE(parse_address(changed)) << i;
    }
}

TEST(AddressText, NetworkPrefix) {
    const std::string other = format_address(sample("tzav"));
    EXPECT_EQ(parse_address(other)->prefix, "tzav");
    EXPECT_EQ(parse_network_address(other, "zav").error().message(), "address prefix mismatch");
    EXPECT_EQ(*parse_network_address(other, "tzav"), sample("tzav"));
    // Errors of the plain parser pass through unchanged.
    EXPECT_EQ(parse_network_address("nope", "zav").error().message(), "address missing separator");
}

TEST(Scripts, PayToKeyHashAndSignatureScript) {
    const Address a = sample();
    const Bytes script = build_p2pkh_script(a);
    EXPECT_EQ(encode_hex(script), cat("76a914", encode_hex(a.hash160), "88ac"));
    EXPECT_EQ(build_p2pkh_script(sample("other")), script);  // no prefix in the script
    EXPECT_EQ(p2pkh_script_hash(script), a.hash160);
    Bytes longer = script;
    longer.push_back(0);
    EXPECT_FALSE(p2pkh_script_hash(longer));
    Bytes wrong_op = script;
    wrong_op[24] = 0xad;
    EXPECT_FALSE(p2pkh_script_hash(wrong_op));

    std::array<std::uint8_t, 33> key;
    key.fill(0x02);
    const Bytes sig(71, 0x30);
    const Bytes ss = *encode_signature_script(key, sig);
    ASSERT_EQ(ss.size(), 37u + 71u);
    EXPECT_EQ(encode_hex(std::span(ss).first(2)), "2100");
    EXPECT_EQ(encode_hex(std::span(ss).subspan(35, 2)), "4700");
    EXPECT_TRUE(std::equal(key.begin(), key.end(), ss.begin() + 2));
    EXPECT_TRUE(std::equal(sig.begin(), sig.end(), ss.begin() + 37));

    EXPECT_EQ(encode_signature_script(key, Bytes(0xffff, 1))->size(), 37u + 0xffff);
    EXPECT_EQ(encode_signature_script(key, Bytes(0x10000, 1)).error().message(),
              "signature script too large");
}

TEST(TxSpendsFromAddress, LooksOnlyAtFoundCoins) {
    const Address a = sample();
    Address b = sample();
    b.hash160[0] ^= 1;
    Hash32 t1{}, t2{};
    t1[0] = 1;
    t2[0] = 2;

    UtxoMap utxo;
    utxo[OutPoint{t1, 0}] = CoinRecord{TxOut{5, build_p2pkh_script(b)}, 1, false};
    utxo[OutPoint{t2, 1}] = CoinRecord{TxOut{5, build_p2pkh_script(a)}, 1, false};

    // The signature script is never consulted: only the coins that are spent.
    std::vector<TxIn> inputs = {TxIn{OutPoint{t2, 0}, build_p2pkh_script(a), 0},
                                TxIn{OutPoint{t1, 0}, {}, 0}};
    EXPECT_FALSE(tx_spends_from_address(inputs, utxo, a));
    EXPECT_TRUE(tx_spends_from_address(inputs, utxo, b));
    inputs.push_back(TxIn{OutPoint{t2, 1}, {}, 0});
    EXPECT_TRUE(tx_spends_from_address(inputs, utxo, a));
    EXPECT_FALSE(tx_spends_from_address({}, utxo, a));
}

}  // namespace
}  // namespace vove
