// The judge's reading of vault and claim records (claim_judge.h): the
// fuzz harnesses hold the node to it, so a case it reads wrongly is a
// fault the harnesses would miss, or a false alarm.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "claim_judge.h"

namespace vove::fuzz {
namespace {

using rurud::u128;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

judge::Digest20 key(std::uint8_t fill) {
    judge::Digest20 hash{};
    hash.fill(fill);
    return hash;
}

const std::string kPrefix = "rzav";
const std::string kCode = "abcdefghijkl";
const std::string kCreator = rurud::address_text(kPrefix, key(0x11));
const std::string kHash = *rurud::code_hash(kCode);

std::string vault_text(const std::string& asset, const std::string& creator, const std::string& hash,
                       const std::string& per, const std::string& left) {
    return "BLAST1|vault|" + asset + "|" + creator + "|" + hash + "|" + per + "|" + left;
}

TEST(ClaimJudge, ReadsVaultRecordsAsWritten) {
    std::string upper = kHash;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
    struct Case {
        std::string script;
        bool vault;
    } cases[] = {
        {vault_text("ZAV", kCreator, kHash, "5", "10"), true},
        // Asset in lower case, white space (also outside ASCII) around the
        // address, the hash in capitals.
        {vault_text(" zav", " " + kCreator + "\xc2\xa0", upper, "5", "10"), true},
        {vault_text("yov", kCreator, kHash, "+5", "+10"), true},
        {vault_text("ZAV", kCreator, kHash, "340282366920938463463374607431768211455", "4294967295"), true},
        {vault_text("ZAV", kCreator, kHash, " 5", "10"), false},
        {vault_text("ZAV", kCreator, kHash, "0", "10"), false},
        {vault_text("ZAV", kCreator, kHash, "5", "0"), false},
        {vault_text("ZAV", kCreator, kHash, "5", "10") + "|", false},
        {vault_text("ZAV", kCreator, kHash, "340282366920938463463374607431768211456", "10"), false},
        {vault_text("ZAV", kCreator, kHash, "5", "4294967296"), false},
        {vault_text("ZAR", kCreator, kHash, "5", "10"), false},
        {vault_text("ZAV", rurud::address_text("tzav", key(0x11)), kHash, "5", "10"), false},
        {vault_text("ZAV", kCreator, kHash.substr(1), "5", "10"), false},
        {vault_text("ZAV", kCreator, kHash, "5", "1\xff"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(rurud::vault_of(bytes(c.script), kPrefix).has_value(), c.vault) << c.script;
    const auto read = rurud::vault_of(bytes(cases[1].script), kPrefix);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->asset, "ZAV");
    EXPECT_EQ(read->code_hash, kHash);
    EXPECT_EQ(read->creator_hash, key(0x11));
}

TEST(ClaimJudge, ReadsCodesAndClaimRecords) {
    struct Case {
        std::string code;
        bool sound;
    } codes[] = {
        {"abcdefghijk", false},  {kCode, true},           {std::string(128, 'a'), true},
        {std::string(129, 'a'), false}, {" \t" + kCode + "\n", true}, {"abcdef ghijkl", false},
        {"abcdef.ghijkl", false}, {"aB-3_efghijkl", true},
    };
    for (const Case& c : codes) EXPECT_EQ(rurud::code_hash(c.code).has_value(), c.sound) << c.code;
    EXPECT_EQ(rurud::code_hash(" " + kCode + " "), kHash);
    EXPECT_NE(rurud::code_hash("Abcdefghijkl"), kHash);

    const std::string claimant = rurud::address_text(kPrefix, key(0x22));
    const auto claim = rurud::claim_record_of(bytes("BLAST1|claim| " + claimant + " | " + kCode + " "), kPrefix);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->claimant, key(0x22));
    EXPECT_EQ(claim->code, kCode);
    for (const std::string& odd : {"BLAST1|claim|" + claimant, "BLAST1|claim|" + claimant + "|" + kCode + "|",
                                   "BLAST1|claim|" + claimant + "|abcdefghijk",
                                   "BLAST1|claim|" + rurud::address_text("tzav", key(0x22)) + "|" + kCode})
        EXPECT_FALSE(rurud::claim_record_of(bytes(odd), kPrefix)) << odd;
    // Upper-case hex digits read; a changed digit fails the check bytes.
    std::string shouted = claimant;
    for (std::size_t i = kPrefix.size() + 1; i < shouted.size(); ++i)
        if (shouted[i] >= 'a' && shouted[i] <= 'f') shouted[i] = static_cast<char>(shouted[i] - 32);
    EXPECT_EQ(rurud::address_hash(shouted, kPrefix), key(0x22));
    std::string changed = claimant;
    changed.back() = changed.back() == '0' ? '1' : '0';
    EXPECT_FALSE(rurud::address_hash(changed, kPrefix));
}

TEST(ClaimJudge, HoldsVaultOutputsToTheirRules) {
    const auto tx_of = [](std::vector<TxOut> outputs) {
        Transaction tx;
        tx.outputs = std::move(outputs);
        return tx;
    };
    const auto vault = [](const std::string& asset, u128 per, std::uint32_t left, std::uint64_t value) {
        return TxOut{value, bytes(vault_text(asset, kCreator, kHash, rurud::decimal_text(per), std::to_string(left)))};
    };
    const u128 wide = u128{1} << 64;
    struct Case {
        std::vector<TxOut> outputs;
        std::uint32_t height;
        std::string network;
        bool sound;
    } cases[] = {
        {{vault("ZAV", 5, 10, 50)}, 1, "regtest", true},
        {{vault("ZAV", 5, 10, 49)}, 1, "regtest", false},
        {{vault("YOV", 5, 10, 7)}, 1, "regtest", true},
        {{vault("ZAV", 5, 10, 50), vault("ZAV", 5, 10, 50)}, 1, "regtest", false},
        {{vault("ZAV", 1, 257, 257)}, 1, "regtest", false},
        {{vault("ZAV", wide / 2 + 1000, 2, 2000)}, 1, "regtest", false},
        {{vault("ZAV", wide + 1000, 1, 1000)}, 1, "regtest", false},
        {{vault("ZAV", 5, 10, 50)}, 10599, "mainnet", false},
        {{vault("ZAV", 5, 10, 50)}, 10600, "mainnet", true},
        {{vault("ZAV", 5, 10, 50)}, 3419, "testnet", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!rurud::vault_outputs_fault(tx_of(c.outputs), c.height, c.network, kPrefix), c.sound)
            << c.network << " " << c.height << " " << c.outputs.size();
}

TEST(ClaimJudge, HoldsClaimsToTheirVault) {
    const std::string claimant = rurud::address_text(kPrefix, key(0x22));
    const Bytes to_claimant = judge::pay_to_key_hash(key(0x22));
    const auto record = [](const std::string& asset, const std::string& hash, std::uint32_t left) {
        return bytes(vault_text(asset, kCreator, hash, "1000", std::to_string(left)));
    };
    const Bytes three = record("ZAV", kHash, 3);
    const Bytes rest = record("ZAV", kHash, 2);
    const auto claim = [&](std::vector<TxOut> outputs) {
        Transaction tx;
        tx.inputs.push_back(TxIn{OutPoint{}, bytes("BLAST1|claim|" + claimant + "|" + kCode), 0xffffffffu});
        tx.outputs = std::move(outputs);
        return tx;
    };
    struct Case {
        const char* what;
        Transaction tx;
        std::uint64_t value;
        Bytes script;
        bool sound;
    } cases[] = {
        {"a share and the rest", claim({{1000, to_claimant}, {2000, rest}}), 3000, three, true},
        {"the last share", claim({{1000, to_claimant}}), 1000, record("ZAV", kHash, 1), true},
        {"all the vault holds", claim({{1000, to_claimant}}), 1000, three, true},
        {"a share too many", claim({{1001, to_claimant}, {2000, rest}}), 3000, three, false},
        {"another payee", claim({{1000, judge::pay_to_key_hash(key(0x33))}, {2000, rest}}), 3000, three, false},
        {"the rest dropped", claim({{1000, to_claimant}}), 3000, three, false},
        {"the rest short", claim({{1000, to_claimant}, {1999, rest}}), 3000, three, false},
        {"the rest under another count", claim({{1000, to_claimant}, {2000, three}}), 3000, three, false},
        {"an output after the last", claim({{1000, to_claimant}, {1, to_claimant}}), 1000, record("ZAV", kHash, 1),
         false},
        {"a vault short of a share", claim({{1000, to_claimant}}), 500, record("ZAV", kHash, 1), false},
        {"a YOV vault", claim({{1000, to_claimant}, {2000, record("YOV", kHash, 2)}}), 3000, record("YOV", kHash, 3),
         false},
        {"another code's vault", claim({{1000, to_claimant}, {2000, rest}}), 3000,
         record("ZAV", *rurud::code_hash("mnopqrstuvwx"), 3), false},
        {"a coin of a key", claim({{1000, to_claimant}}), 1000, to_claimant, false},
    };
    for (const Case& c : cases) {
        const auto read = rurud::claim_of(c.tx, kPrefix);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(!rurud::claim_fault(c.tx, *read, rurud::SpentCoin{c.value, c.script}, 5, "regtest", kPrefix), c.sound)
            << c.what;
    }
    const Transaction sound = cases[0].tx;
    EXPECT_TRUE(rurud::claim_fault(sound, *rurud::claim_of(sound, kPrefix), std::nullopt, 5, "regtest", kPrefix));
    EXPECT_TRUE(
        rurud::claim_fault(sound, *rurud::claim_of(sound, kPrefix), rurud::SpentCoin{3000, three}, 3419, "testnet", kPrefix));
    // Two inputs make no claim, whatever their scripts.
    Transaction two = sound;
    two.inputs.push_back(two.inputs[0]);
    EXPECT_FALSE(rurud::claim_of(two, kPrefix));
}

}  // namespace
}  // namespace vove::fuzz
