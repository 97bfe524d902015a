#include <string>

#include <gtest/gtest.h>

#include "extensions/zns_name.h"

namespace vove {
namespace {

TEST(ZnsName, CanonicalForms) {
    const struct {
        std::string text;
        std::string canonical;
    } ok[] = {
        {" Alice.ZAV. ", "alice.zav"},
        {"alice", "alice.zav"},
        {"alice.zav...", "alice.zav"},
        {"zav", "zav.zav"},
        {"\u3000Bob9\n", "bob9.zav"},
        {std::string(32, 'a'), std::string(32, 'a') + ".zav"},
    };
    for (const auto& c : ok) {
        const auto name = validate_zns_name(c.text, 32);
        ASSERT_TRUE(name) << c.text << ": " << name.error().display();
        EXPECT_EQ(*name, c.canonical);
    }
}

TEST(ZnsName, Failures) {
    const struct {
        std::string text;
        std::uint8_t max;
        std::string message;
    } bad[] = {
        {".zav", 32, "ZNS name is empty"},
        {"...", 32, "ZNS name is empty"},
        {"  ", 32, "ZNS name is empty"},
        {"alice.zav.zav", 32, "ZNS accepts only latin letters a-z and digits 0-9"},
        {"bad-name", 32, "ZNS accepts only latin letters a-z and digits 0-9"},
        {"caf\xc3\xa9", 32, "ZNS accepts only latin letters a-z and digits 0-9"},
        // Length is checked before characters.
        {std::string(32, 'a') + "-", 32, "ZNS label too long; max 32 chars"},
        {"a", 0, "ZNS label too long; max 0 chars"},
    };
    for (const auto& c : bad) {
        const auto name = validate_zns_name(c.text, c.max);
        ASSERT_FALSE(name) << c.text;
        EXPECT_EQ(name.error().display_chain(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace vove
