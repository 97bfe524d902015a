#include <gtest/gtest.h>

#include "ledger/blast_records.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"

namespace vove {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const Address kCreator{"rzav", Hash20{1, 2, 3}};
const std::string kHash = "ab" + std::string(62, '0');

TEST(BlastCode, RuleAndHash) {
    struct Case {
        std::string code;
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {std::string(11, 'a'), "Rurud code must be 12..128 characters"},
        {std::string(12, 'a'), ""},
        {std::string(128, 'Z'), ""},
        {std::string(129, 'a'), "Rurud code must be 12..128 characters"},
        {"  abc-DEF_1234  ", ""},
        {"  abc-DEF_123  ", "Rurud code must be 12..128 characters"},
        {"abcdef ghijkl", "Rurud code may contain only letters, digits, '-' and '_'"},
        {"abcdef.ghijkl", "Rurud code may contain only letters, digits, '-' and '_'"},
    };
    for (const Case& c : cases) {
        auto r = blast_code_hash(c.code);
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.code;
    }
    const auto expected = hash_to_hex(sha256(bytes_of("abc-DEF_1234")));
    EXPECT_EQ(blast_code_hash(" abc-DEF_1234\n").value(), expected);
    EXPECT_NE(blast_code_hash("ABC-DEF_1234").value(), expected);  // case-sensitive
}

TEST(BlastVaultRecord, BuildAndParse) {
    const std::string addr = format_address(kCreator);
    const std::string record = build_blast_vault_marker(" zav ", kCreator, "AB" + std::string(62, '0'), 5, 10).value();
    EXPECT_EQ(record, cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5|10"));
    const auto vault = parse_blast_vault_marker(bytes_of(record), "rzav");
    ASSERT_TRUE(vault);
    EXPECT_EQ(*vault, (BlastVault{"ZAV", addr, kHash, 5, 10}));
    EXPECT_FALSE(parse_blast_vault_marker(bytes_of(record), "tzav"));

    // Lenient on case and spaces where the record allows them.
    std::string upper = kHash;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const auto loose = parse_blast_vault_marker(bytes_of(cat("BLAST1|vault|zav| ", addr, " |", upper, "|5|10")), "rzav");
    ASSERT_TRUE(loose);
    EXPECT_EQ(*loose, (BlastVault{"ZAV", addr, kHash, 5, 10}));
    const u128 big = static_cast<u128>(1) << 100;
    EXPECT_EQ(parse_blast_vault_marker(bytes_of(cat("BLAST1|vault|YOV|", addr, "|", kHash, "|", big, "|1")), "rzav")->per_claim, big);

    const std::string ordinary[] = {
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "| 5|10"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|0|10"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5|0"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5|10|"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5"),
        cat("BLAST1|vault|BTC|", addr, "|", kHash, "|5|10"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash.substr(1), "|5|10"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5|4294967296"),
        cat("BLAST1|Vault|ZAV|", addr, "|", kHash, "|5|10"),
        cat("blast1|vault|ZAV|", addr, "|", kHash, "|5|10"),
        cat("BLAST1|vault|ZAV|", addr, "|", kHash, "|5|10\xff"),
        "BLAST1",
    };
    for (const std::string& s : ordinary) EXPECT_FALSE(parse_blast_vault_marker(bytes_of(s), "rzav")) << s;

    struct Failure {
        std::string asset, hash;
        u128 per_claim;
        std::uint32_t remaining;
        std::string error;
    };
    const Failure failures[] = {
        {"", kHash, 5, 10, "Rurud asset must be ZAV or YOV"},
        {"BTC", kHash, 5, 10, "Rurud asset must be ZAV or YOV"},
        {"ZAV", " " + kHash.substr(1), 5, 10, "invalid Rurud code hash"},
        {"ZAV", kHash.substr(0, 63) + "g", 5, 10, "invalid Rurud code hash"},
        {"ZAV", kHash, 0, 10, "Rurud per-claim amount must be non-zero"},
        {"ZAV", kHash, 5, 0, "Rurud remaining claims must be 1..256"},
        {"ZAV", kHash, 5, 257, "Rurud remaining claims must be 1..256"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(build_blast_vault_marker(f.asset, kCreator, f.hash, f.per_claim, f.remaining).error().message(), f.error);
    EXPECT_TRUE(build_blast_vault_marker("YOV", kCreator, kHash, 5, 256));
}

TEST(BlastClaimRecord, Parse) {
    const std::string addr = format_address(kCreator);
    const auto claim = parse_blast_claim_marker(bytes_of(cat("BLAST1|claim| ", addr, " | my-code-12345 ")), "rzav");
    ASSERT_TRUE(claim);
    EXPECT_EQ(*claim, (BlastClaim{kCreator, "my-code-12345"}));
    const std::string ordinary[] = {
        cat("BLAST1|claim|", addr, "|short"),
        cat("BLAST1|claim|", addr, "|my-code-12345|x"),
        cat("BLAST1|claim|", addr),
        cat("BLAST1|claim|", addr.substr(1), "|my-code-12345"),
        cat("BLAST1|vault|", addr, "|my-code-12345"),
    };
    for (const std::string& s : ordinary) EXPECT_FALSE(parse_blast_claim_marker(bytes_of(s), "rzav")) << s;
    EXPECT_FALSE(parse_blast_claim_marker(bytes_of(cat("BLAST1|claim|", addr, "|my-code-12345")), "tzav"));
}

TEST(BlastClaimCode, Format) {
    Hash32 txid{};
    txid[0] = 0xab;
    EXPECT_EQ(format_blast_claim_code(txid, " my-code-12345 ").value(),
              cat("ZAVBLAST1|", hash_to_hex(txid), "|0|my-code-12345"));
    EXPECT_EQ(format_blast_claim_code(txid, "bad").error().message(), "Rurud code must be 12..128 characters");
}

}  // namespace
}  // namespace vove
