#include <gtest/gtest.h>

#include "util/text.h"

namespace vove {
namespace {

TEST(ParseUnsigned, StandardMessages) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", kIntEmpty},        {"+", kIntInvalidDigit},  {"-", kIntInvalidDigit},
        {"-1", kIntInvalidDigit}, {"1 2", kIntInvalidDigit}, {"256", kIntTooLarge},
        {"++1", kIntInvalidDigit}, {"999x", kIntTooLarge}, {"9x99", kIntInvalidDigit},
    };
    for (const auto& c : cases) {
        auto r = parse_unsigned<std::uint8_t>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    EXPECT_EQ(*parse_unsigned<std::uint8_t>("+255"), 255);
    EXPECT_EQ(*parse_unsigned<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    EXPECT_FALSE(parse_unsigned<std::uint64_t>("18446744073709551616"));
    EXPECT_EQ(format_u128(*parse_unsigned<u128>("340282366920938463463374607431768211455")),
              "340282366920938463463374607431768211455");
    EXPECT_EQ(parse_unsigned<u128>("340282366920938463463374607431768211456").error().message(), kIntTooLarge);
}

TEST(TrimWs, UnicodeWhiteSpace) {
    EXPECT_EQ(trim_ws("\xc2\xa0 \t abc\xe3\x80\x80\xe2\x80\x8a\n"), "abc");
    EXPECT_EQ(trim_ws("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");  // zero-width space is not white space
    EXPECT_TRUE(is_all_ws(" \xe2\x80\xa8 "));
}

TEST(DecodeHex, Messages) {
    EXPECT_EQ(decode_hex("abc").error().message(), "Odd number of digits");
    EXPECT_EQ(decode_hex("zz00").error().message(), "Invalid character 'z' at position 0");
    EXPECT_EQ(decode_hex("0g").error().message(), "Invalid character 'g' at position 1");
    EXPECT_EQ(*decode_hex("00fF"), (Bytes{0x00, 0xff}));
}

TEST(ErrorValue, DisplayForms) {
    Error e = Error("inner").context("middle").context("outer");
    EXPECT_EQ(e.display(), "outer");
    EXPECT_EQ(e.display_chain(), "outer: middle: inner");
}

TEST(TextTest, Utf8ValidityAgreesWithTheRepairingFormatter) {
    const std::vector<std::string> cases = {
        "", "plain", "h\xc3\xa9llo", "\xf0\x9f\x98\x80", "\xc3", "\xc0\xaf",  // truncated, overlong
        "\xed\xa0\x80", "\xf4\x90\x80\x80", "ok\xff"};                    // surrogate, > U+10FFFF
    for (const auto& text : cases)
        EXPECT_EQ(is_valid_utf8(text), to_valid_utf8(text) == text) << encode_hex(std::span(
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(is_valid_utf8("h\xc3\xa9llo"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
}

TEST(TextTest, SplitFieldsCountsEmptyPieces) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_fields("", '|'), V{""});
    EXPECT_EQ(split_fields("a|b", '|'), (V{"a", "b"}));
    EXPECT_EQ(split_fields("a||", '|'), (V{"a", "", ""}));
}

}  // namespace
}  // namespace vove
