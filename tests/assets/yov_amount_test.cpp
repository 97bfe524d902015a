#include <gtest/gtest.h>

#include "assets/yov_amount.h"

namespace vove {
namespace {

TEST(YovAmount, ParseTable) {
    const u128 yov = kYovUnitsPerYov;
    struct Case {
        const char* text;
        u128 units;
        const char* error;
    };
    const Case cases[] = {
        {"1", yov, nullptr},
        {" +1.5 ", yov + yov / 2, nullptr},
        {"0.000000000000000001", 1, nullptr},
        {"1.", yov, nullptr},
        {"0", 0, nullptr},
        {"105000000", kYovTotalSupplyUnits, nullptr},
        {"", 0, "invalid YOV amount"},
        {"-0", 0, "invalid YOV amount"},
        {".5", 0, "cannot parse integer from empty string"},
        {"+.5", 0, "invalid digit found in string"},
        {"abc.5", 0, "invalid digit found in string"},
        {"1.2.3", 0, "invalid YOV amount"},
        {"1.5.", 0, "invalid YOV amount"},
        {"1.0000000000000000001", 0, "invalid YOV fractional amount"},
        {"1.-5", 0, "invalid YOV fractional amount"},
        {"1.+5", 0, "invalid YOV fractional amount"},
        {"340282366920938463464", 0, "YOV amount overflow"},
        {"105000000.000000000000000001", 0, "YOV amount exceeds total supply"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_yov_amount(c.text);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().display(), c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
            EXPECT_TRUE(*parsed == c.units) << c.text;
        }
    }
}

TEST(YovAmount, FormatAndRoundTrip) {
    EXPECT_EQ(format_yov_amount(0), "0");
    EXPECT_EQ(format_yov_amount(42 * kYovUnitsPerYov), "42");
    EXPECT_EQ(format_yov_amount(kYovUnitsPerYov + kYovUnitsPerYov / 10), "1.1");
    EXPECT_EQ(format_yov_amount(1), "0.000000000000000001");
    EXPECT_EQ(format_yov_amount(kYovTotalSupplyUnits), "105000000");
    for (u128 units : {u128{1}, u128{123456789}, kYovTotalSupplyUnits - 1, kYovUnitsPerYov * 7 + 5})
        EXPECT_TRUE(parse_yov_amount(format_yov_amount(units)).value() == units);
}

}  // namespace
}  // namespace vove
