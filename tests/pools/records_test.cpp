#include "config/config.h"
#include "pools/records.h"

#include <gtest/gtest.h>

#include "pool_fixture.h"

namespace vove {
namespace {

using testing::hex_of;
using testing::marker_out;

class PoolRecordsTest : public ::testing::Test {
protected:
    Config config = testing::pool_config();
    testing::TestKey manager = testing::test_key(7);
    std::string pool_hex = std::string(64, 'a');

    std::optional<PoolCreateAction> create(const std::string& record) {
        return parse_pool_create_marker(testing::bytes_of(record), config);
    }
};

TEST_F(PoolRecordsTest, CreateRecordFieldsAndTheirForms) {
    const std::string m = manager.text;
    const auto alpha = create("POOLCREATE1|616c706861|" + m + "|250|8");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(*alpha, (PoolCreateAction{"alpha", m, 250, 8}));
    EXPECT_EQ(create("POOLCREATE1|616C706861|" + m + "|250|8"), alpha);
    // Surrounding white space of the name and of the address is trimmed; the
    // manager keeps its text as written.
    EXPECT_EQ(create("POOLCREATE1|" + hex_of("  alpha  ") + "| " + m + "\t|+25|+8"),
              (PoolCreateAction{"alpha", m, 25, 8}));
    const std::string upper = to_ascii_upper(m.substr(5));
    EXPECT_EQ(create("POOLCREATE1|6f6d656761|" + m.substr(0, 5) + upper + "|0|16")->manager_address,
              m.substr(0, 5) + upper);

    const std::string other_net = testing::test_key(7, "zav").text;
    for (const std::string& bad : std::vector<std::string>{
             " POOLCREATE1|616c706861|" + m + "|250|8",   // leading space
             "poolcreate1|616c706861|" + m + "|250|8",    // case
             "POOLCREATE1|616c706861|" + m + "|250|8|",   // trailing bar: six pieces
             "POOLCREATE1|616c706861|" + m + "|250",      // four pieces
             "POOLCREATE1|616c70686|" + m + "|250|8",     // odd hex
             "POOLCREATE1| 616c706861|" + m + "|250|8",   // the hex is not trimmed
             "POOLCREATE1|ff|" + m + "|250|8",            // not UTF-8
             "POOLCREATE1|202020|" + m + "|250|8",        // empty once trimmed
             "POOLCREATE1|616c706861|" + other_net + "|250|8",
             "POOLCREATE1|616c706861|" + m + "| 25|8",    // numbers are not trimmed
             "POOLCREATE1|616c706861|" + m + "|25 |8",
             "POOLCREATE1|616c706861|" + m + "|-0|8",
             "POOLCREATE1|616c706861|" + m + "|65536|8",  // beyond u16
             "POOLCREATE1|616c706861|" + m + "||8",
             "POOLCREATE1|616c706861|" + m + "|250|4294967296",
             "POOLCREATE1|616c706861|" + m + "|++1|8",
         })
        EXPECT_FALSE(create(bad)) << bad;
    // A script that is not UTF-8 as a whole is no record either.
    Bytes script = testing::bytes_of("POOLCREATE1|616c706861|" + m + "|250|8");
    script.push_back(0xc3);
    EXPECT_FALSE(parse_pool_create_marker(script, config));
}

TEST_F(PoolRecordsTest, ManagingRecordsAndTheOneDispatch) {
    const std::string m = manager.text;
    Hash32 id;
    id.fill(0xaa);
    EXPECT_EQ(parse_pool_topup_marker(testing::bytes_of("POOLTOPUP1| " + pool_hex + " |" + m + "|8"), "rzav"),
              (PoolTopUpAction{id, m, 8}));
    EXPECT_EQ(parse_pool_commission_marker(
                  testing::bytes_of("POOLCOMMISSION1|" + to_ascii_upper(pool_hex) + "|" + m + "|100"), "rzav"),
              (PoolCommissionAction{id, m, 100}));
    EXPECT_EQ(parse_pool_rename_marker(
                  testing::bytes_of("POOLRENAME1|" + pool_hex + "|" + m + "|" + hex_of("beta")), config),
              (PoolRenameAction{id, m, "beta"}));
    EXPECT_FALSE(parse_pool_topup_marker(testing::bytes_of("POOLTOPUP1|" + pool_hex.substr(2) + "|" + m + "|8"), "rzav"));
    EXPECT_FALSE(parse_pool_topup_marker(testing::bytes_of("POOLTOPUP1|" + pool_hex + "|" + m + "|8"), "zav"));

    // One transaction's outputs: each kind collected in output order, an
    // ordinary output and a malformed record ignored.
    const std::vector<TxOut> outputs = {
        marker_out("POOLRENAME1|" + pool_hex + "|" + m + "|" + hex_of("x")),
        TxOut{5, testing::bytes_of("hello")},
        marker_out("POOLCREATE1|616c706861|" + m + "|250|8", 3),
        marker_out("POOLTOPUP1|" + pool_hex + "|" + m + "|8|"),
        marker_out("POOLCOMMISSION1|" + pool_hex + "|" + m + "|1"),
    };
    const PoolTxActions all = collect_pool_tx_actions(outputs, config);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.creates.at(0).vout, 2u);
    EXPECT_EQ(all.creates.at(0).value, 3u);
    EXPECT_EQ(all.commissions.at(0).vout, 4u);
    EXPECT_EQ(all.renames.at(0).vout, 0u);
    EXPECT_TRUE(all.top_ups.empty());
    EXPECT_EQ(collect_pool_actions(outputs, config), 3u);
    EXPECT_EQ(collect_pool_create_actions(outputs, config), all.creates);
    EXPECT_EQ(collect_pool_commission_actions(outputs, "rzav"), all.commissions);
    EXPECT_EQ(collect_pool_rename_actions(outputs, config), all.renames);
}

TEST(PoolNameTest, RulesInOrderFirstOffenderDecides) {
    struct Case {
        std::string text;
        std::string expect;  // the name, or "!" + the error
    };
    const std::string zw_then_ctl = "a\u200b\x01";
    const std::vector<Case> cases = {
        {"  alpha  ", "alpha"},
        {"   ", "!pool name is empty"},
        // At both limits (8 bytes, 5 characters), then one byte or one character more.
        {"\u00e9\u00e9\u00e9" "ab", "\u00e9\u00e9\u00e9" "ab"},
        {"\u00e9\u00e9\u00e9" "abc", "!pool name too large; max 8 bytes"},
        {"abcdef", "!pool name too long; max 5 displayed chars"},
        {"a\x07" "b", "!pool name cannot contain control characters"},
        {"a\u202e" "b", "!pool name cannot contain zero-width or bidi override characters"},
        {zw_then_ctl, "!pool name cannot contain zero-width or bidi override characters"},
        {"a\tb", "!pool name cannot contain control characters"},
        {"\ufeffab", "!pool name cannot contain zero-width or bidi override characters"},
        {"a\u0085", "a"},  // white space at the end is trimmed, not refused
        {"a\u0085" "b", "!pool name cannot contain control characters"},
        // The length rules come first: a control character in a name that is
        // too long reports the length.
        {"a\x01" "bcde", "!pool name too long; max 5 displayed chars"},
    };
    for (const Case& c : cases) {
        const auto got = validate_pool_name(c.text, 5, 8);
        const std::string shown = got ? *got : "!" + got.error().message();
        EXPECT_EQ(shown, c.expect) << c.text;
    }
    // Two spaces, b, U+200F, c, U+0002, a space.
    EXPECT_EQ(validate_pool_name("  b\u200f" "c\x02 ", 32, 128).error().message(),
              "pool name cannot contain zero-width or bidi override characters");
}

TEST_F(PoolRecordsTest, CreatePriceAndProtocolPayment) {
    struct Case {
        std::uint32_t capacity;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {8, "2500000000"},
        {16, "3500000000"},
        {24, "4500000000"},
        {128, "17500000000"},
        {9, "!invalid initial pool capacity slots"},
        {7, "!invalid initial pool capacity slots"},
        {136, "!invalid initial pool capacity slots"},
    };
    for (const Case& c : cases) {
        const auto got = pool_create_price(config, c.capacity);
        EXPECT_EQ(got ? std::to_string(*got) : "!" + got.error().message(), c.expect) << c.capacity;
    }
    Config huge = config;
    huge.pools.capacity_step_atoms = ~std::uint64_t{0};
    EXPECT_EQ(pool_create_price(huge, 16).error().message(), "pool create price overflow");
    Config off = config;
    off.features.pooled_mining_enabled = false;
    off.pools.capacity_step_slots = 0;
    EXPECT_EQ(pool_create_price(off, 8).error().message(), "pooled mining is disabled on this network");

    const Address protocol = *parse_address(config.pools.protocol_address);
    const Bytes script = build_p2pkh_script(protocol);
    Bytes padded = script;
    padded.push_back(0x00);
    const std::vector<TxOut> outputs = {{100, script}, {7, padded}, {20, script}, {1, {}}};
    EXPECT_EQ(*amount_paid_to_pool_protocol(outputs, config), 120u);
    Config foreign = config;
    foreign.network.address_prefix = "zav";
    EXPECT_EQ(amount_paid_to_pool_protocol(outputs, foreign).error().message(), "address prefix mismatch");
}

}  // namespace
}  // namespace vove
