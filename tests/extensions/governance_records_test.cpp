#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/governance_records.h"
#include "ledger/address.h"
#include "support/governance.h"

namespace vove {
namespace {

Config governance_config() {
    Config config;
    config.network.address_prefix = "rzav";
    config.verified_governance = testing::governance_settings({.enabled = false});
    return config;
}

std::string addr(std::uint8_t seed) {
    Hash20 hash{};
    hash[0] = seed;
    return format_address(Address{"rzav", hash});
}

std::optional<GovernanceAction> parse(const std::string& text, const Config& config) {
    return parse_governance_marker(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), config);
}

const std::string kHash(64, 'a');

TEST(GovernanceMarker, ParsesEachActionWithItsFieldRules) {
    const Config config = governance_config();
    const std::string a = addr(1);

    auto wallet = parse("VGOV1|wallet| " + a + " |-|-|-|0|-|+5|120", config);
    ASSERT_TRUE(wallet);
    EXPECT_EQ(std::get<GovernanceWallet>(*wallet),
              (GovernanceWallet{a, "", "-", "-", 0, "", 5, 120}));

    Hash32 pool{};
    pool[0] = 0xab;
    auto pool_action = parse("VGOV1|pool|AB" + std::string(62, '0') + "|" + a + "|4869|" + kHash +
                                 "|IMAGE/PNG|10|-|7|9",
                             config);
    ASSERT_TRUE(pool_action);
    EXPECT_EQ(std::get<GovernancePool>(*pool_action).pool_id, pool);
    EXPECT_EQ(std::get<GovernancePool>(*pool_action).display_name, "Hi");

    auto report = parse("VGOV1|report|" + a + "| Wallet |x y|spam|HIGH|" + kHash + "|-|3", config);
    ASSERT_TRUE(report);
    const auto& r = std::get<GovernanceReportAction>(*report);
    EXPECT_EQ(r.target_kind, "wallet");
    EXPECT_EQ(r.target_id, "x y");
    EXPECT_EQ(r.severity, "high");

    auto vote = parse("VGOV1|vote|" + a + "|Moderator|" + a + "| yes |7|3|200", config);
    ASSERT_TRUE(vote);
    EXPECT_EQ(std::get<GovernanceVote>(*vote),
              (GovernanceVote{a, "moderator", a, true, 7, 3, 200}));

    auto decision = parse("VGOV1|decision|" + a + "|r:0|Suspend|250", config);
    ASSERT_TRUE(decision);
    EXPECT_EQ(std::get<GovernanceDecision>(*decision).decision, "suspend");

    auto mod = parse("VGOV1|mod_apply|" + a + "|" + kHash + "|6869|1000|50", config);
    ASSERT_TRUE(mod);
    EXPECT_EQ(std::get<GovernanceModApply>(*mod).statement_reference, "hi");
}

TEST(GovernanceMarker, MalformedRecordsAreOrdinaryOutputs) {
    const Config config = governance_config();
    const std::string a = addr(1);
    const std::string vote = "|" + a + "|moderator|" + a + "|";
    const std::vector<std::string> cases = {
        "VGOV1|Vote" + vote + "yes|7|3|200",              // action word is exact
        "VGOV1|VOTE" + vote + "yes|7|3|200",
        "VGOV1|vote" + vote + "Yes|7|3|200",              // choices are case-sensitive
        "VGOV1|vote" + vote + "y|7|3|200",
        "VGOV1|vote" + vote + "yes|7| 2|200",             // numbers are not trimmed
        "VGOV1|vote" + vote + "yes|7|256|200",            // u8 overflow
        "VGOV1|vote" + vote + "yes|7|3|200|",             // trailing empty field
        "VGOV1|vote" + vote + "yes|7|3",                  // field missing
        "VGOV1|report|" + a + "|w|x|c|s|" + kHash + "|-",   // nine fields
        "VGOV1|report|" + a + "|w|x|c|s|" + kHash + "|-|1|2",
        "VGOV1|wallet|" + a + "|-|-|-|0|-|5.0|120",       // bond must be an integer
        "VGOV1|wallet|" + a + "|-|-|-|0|-|-5|120",
        "VGOV1|wallet|" + a + "|414243444546474849|-|-|0|-|5|120",  // name too long
        "VGOV1|wallet|" + a + "|ff|-|-|0|-|5|120",        // not UTF-8
        "VGOV1|wallet|" + a + "|417c42|-|-|0|-|5|120",    // decodes to a pipe
        "VGOV1|wallet|" + a + "|410942|-|-|0|-|5|120",    // decodes to an inner tab
        "VGOV1|wallet|" + a + "|abc|-|-|0|-|5|120",       // odd hex
        "VGOV1|wallet|rzav1nope|-|-|-|0|-|5|120",         // not an address
        "VGOV1|wallet|" + addr(1).replace(0, 4, "zav") + "|-|-|-|0|-|5|120",
        "VGOV1|decision|" + a + "|" + std::string(97, 'r') + "|reject|1",  // id over 96 bytes
        "vgov1|decision|" + a + "|r|reject|1",
        "VGOV1|",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse(text, config)) << text;
}

TEST(GovernanceMarker, CollectKeepsOutputIndexAndValue) {
    const Config config = governance_config();
    const std::string rec = "VGOV1|decision|" + addr(2) + "|r|reject|0";
    std::vector<TxOut> outs = {TxOut{5, Bytes{0x76}}, TxOut{9, Bytes(rec.begin(), rec.end())}};
    const auto entries = collect_governance_actions(outs, config);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].output_index, 1u);
    EXPECT_EQ(entries[0].output_atoms, 9u);
}

TEST(GovernanceFieldCheckers, TextHexAndHashMessages) {
    EXPECT_EQ(check_text_field("", 4, "decision").value(), "");
    EXPECT_EQ(check_text_field(" abcd ", 4, "decision").value(), "abcd");
    EXPECT_EQ(check_text_field("abcde", 4, "decision").error().display(),
              "decision too long; max 4 bytes");
    EXPECT_EQ(check_text_field("a\tb", 4, "target id").error().display(),
              "target id must be printable ASCII in v1");
    EXPECT_EQ(check_text_field("h\xc3\xa9", 4, "target id").error().display(),
              "target id must be printable ASCII in v1");
    EXPECT_EQ(check_text_field("a|b", 4, "report id").error().display(),
              "report id cannot contain pipe characters");

    EXPECT_EQ(parse_hex_text_field(" - ", 4, "display name").value(), "");
    EXPECT_EQ(parse_hex_text_field("zz", 4, "display name").error().display(),
              "display name must be hex encoded");
    EXPECT_EQ(parse_hex_text_field("4142434445", 4, "display name").error().display(),
              "display name too long; max 4 bytes");
    EXPECT_EQ(parse_hex_text_field("c3", 4, "display name").error().display(),
              "display name must be UTF-8");

    EXPECT_EQ(parse_hash_field(" " + std::string(64, 'A') + " ", "evidence").value(),
              std::string(64, 'a'));
    EXPECT_EQ(parse_hash_field(std::string(63, 'a'), "statement").error().display(),
              "invalid statement hash");
}

TEST(GovernanceFieldCheckers, AvatarFields) {
    const Config config = governance_config();
    struct Case {
        std::string hash, mime;
        std::uint32_t size;
        std::string reference, error;
    };
    const std::vector<Case> failures = {
        {"-", "image/png", 0, "-", "avatar mime supplied without avatar hash"},
        {"-", "-", 10, "-", "avatar size supplied without avatar hash"},
        {"", "", 0, "ref", "avatar reference supplied without avatar hash"},
        {"xyz", "image/png", 1, "-", "invalid avatar hash"},
        {kHash, "image/gif", 1, "-", "avatar mime must be image/png or image/webp"},
        {kHash, "image/png", 0, "-", "avatar size must be 1..1000 bytes"},
        {kHash, "image/png", 1001, "-", "avatar size must be 1..1000 bytes"},
        {kHash, "image/png", 1, std::string(17, 'r'), "avatar reference too long; max 16 bytes"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(parse_avatar_fields(c.hash, c.mime, c.size, c.reference, config).error().display(),
                  c.error)
            << c.error;
    EXPECT_EQ(parse_avatar_fields("-", "-", 0, "-", config).value(), std::nullopt);
    const auto avatar = parse_avatar_fields(std::string(64, 'B'), " IMAGE/PNG ", 1000, " r ", config);
    EXPECT_EQ(avatar.value(),
              (GovernanceAvatar{std::string(64, 'b'), "image/png", 1000, "r"}));
}

}  // namespace
}  // namespace vove
