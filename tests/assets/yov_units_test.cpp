#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/yov_units.h"

namespace vove {
namespace {

TEST(YovUnits, ParsesTrimmedDecimalCounts) {
    const struct {
        std::string text;
        u128 units;
    } ok[] = {
        {" 7 ", 7},
        {"+42", 42},
        {"0", 0},
        {"105000000000000000000000000", kYovTotalSupplyUnits},
        {"340282366920938463463374607431768211455", ~u128{0}},
    };
    for (const auto& c : ok) {
        const auto parsed = parse_yov_units(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().display();
        EXPECT_TRUE(*parsed == c.units) << c.text;
    }
}

TEST(YovUnits, Failures) {
    const struct {
        std::string text;
        std::string message;
    } bad[] = {
        {"", "invalid YOV units"},
        {"  ", "invalid YOV units"},
        {"-0", "invalid YOV units"},
        {"+", "invalid digit found in string"},
        {"4 2", "invalid digit found in string"},
        {"1.5", "invalid digit found in string"},
        {"340282366920938463463374607431768211456", "number too large to fit in target type"},
    };
    for (const auto& c : bad) {
        const auto parsed = parse_yov_units(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().display_chain(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace vove
