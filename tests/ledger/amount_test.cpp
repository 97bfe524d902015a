#include <gtest/gtest.h>

#include "ledger/amount.h"
#include "util/text.h"

namespace vove {
namespace {

TEST(CoinAmount, Format) {
    const struct {
        std::uint64_t atoms;
        std::string_view text;
    } cases[] = {
        {0, "0"},
        {1, "0.00000001"},
        {COIN, "1"},
        {COIN + COIN / 2, "1.5"},
        {123456789, "1.23456789"},
        {10, "0.0000001"},
        {MAX_MONEY, "21000000"},
        {UINT64_MAX, "184467440737.09551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_coin_amount(c.atoms), c.text) << c.atoms;
        std::string out = "x";
        display_coin_amount(out, c.atoms);
        EXPECT_EQ(out, cat("x", c.text));
    }
    EXPECT_EQ(amount_to_display_string(MAX_MONEY), "21000000");
    EXPECT_EQ(amount_to_display_string(MAX_MONEY + 1), "2100000000000001");
    EXPECT_EQ(amount_to_display_string(150000000), "1.5");
}

TEST(CoinAmount, ParseAccepts) {
    const struct {
        std::string_view text;
        std::uint64_t atoms;
    } cases[] = {
        {"1.5", 150000000},
        {"1.", COIN},
        {"0.00000001", 1},
        {"+2", 2 * COIN},
        {"21000000", MAX_MONEY},
        {"21000000.00000000", MAX_MONEY},
        {"0", 0},
        {"  3.25\n", 325000000},
        {"\xc2\xa0" "7" "\xe3\x80\x80", 7 * COIN},
        {"007.10", 710000000},
    };
    for (const auto& c : cases) {
        auto r = parse_coin_amount(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.atoms) << c.text;
    }
}

TEST(CoinAmount, ParseRefusesInRuleOrder) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"", "invalid amount"},
        {"   ", "invalid amount"},
        {"-1", "invalid amount"},
        {"-", "invalid amount"},
        {".5", kIntEmpty},
        {"+", kIntInvalidDigit},
        {"+.5", kIntInvalidDigit},
        {"1 000", kIntInvalidDigit},
        {"1,5", kIntInvalidDigit},
        {"1e5", kIntInvalidDigit},
        {"18446744073709551616", kIntTooLarge},
        {"18446744073709551616.1.2", kIntTooLarge},  // the whole part is read first
        {"1.2.3", "invalid amount"},
        {"1..2", "invalid amount"},
        {"1.5.", "invalid amount"},
        {"184467440738.", "amount overflow"},
        {"184467440738.1.1", "invalid amount"},     // second point before overflow
        {"184467440738.x", "amount overflow"},      // overflow before the fraction
        {"184467440737.99999999", "amount overflow"},
        {"0.000000001", "invalid fractional amount"},
        {"1.+5", "invalid fractional amount"},
        {"1.-5", "invalid fractional amount"},
        {"1. 5", "invalid fractional amount"},
        {"1.5a", "invalid fractional amount"},
        {"21000000.00000001", "amount exceeds MAX_MONEY"},
        {"184467440737.09551615", "amount exceeds MAX_MONEY"},
    };
    for (const auto& c : cases) {
        auto r = parse_coin_amount(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vove
