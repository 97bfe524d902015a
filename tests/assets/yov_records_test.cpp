#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/yov_records.h"
#include "assets/yov_units.h"

namespace vove {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const std::string kA = format_address(Address{"rzav", Hash20{1}});
const std::string kB = format_address(Address{"rzav", Hash20{2}});
const std::string kOther = format_address(Address{"tzav", Hash20{2}});
const std::string kBridge = "0123456789abcdefXYZ";

TEST(YovTransferRecord, ParsesOnlyExactRecords) {
    struct Case {
        std::string script;
        std::optional<YovTransfer> want;
    };
    const Case cases[] = {
        {cat("YOV1|transfer|", kA, "|", kB, "|5|1|YOV"), YovTransfer{kA, kB, 5, 1, "YOV"}},
        // Fee asset trimmed and upper-cased; address fields trimmed and kept as written.
        {cat("YOV1|transfer| ", kA, "\t|", kB, "|+5|0| yov "), YovTransfer{kA, kB, 5, 0, "YOV"}},
        {cat("YOV1|transfer|", kA, "|", kB, "|5|1|YOV|"), std::nullopt},   // eight fields
        {cat("YOV1|transfer|", kA, "|", kB, "|5|1"), std::nullopt},        // six fields
        {cat("YOV1|transfer|", kA, "|", kB, "| 5|1|YOV"), std::nullopt},   // space in number
        {cat("YOV1|transfer|", kA, "|", kB, "|-5|1|YOV"), std::nullopt},
        {cat("YOV1|transfer|", kA, "|", kOther, "|5|1|YOV"), std::nullopt},  // other network
        {cat("YOV1|transfer|", kA, "|", kB, "|5|1|BTC"), std::nullopt},
        {cat("YOV1|Transfer|", kA, "|", kB, "|5|1|YOV"), std::nullopt},
        {cat("yov1|transfer|", kA, "|", kB, "|5|1|YOV"), std::nullopt},
        {cat("YOV1|transfer|", kA, "|", kB, "|340282366920938463463374607431768211456|1|YOV"),
         std::nullopt},
        {cat("YOV1|transfer|", kA, "|", kB, "|5|1|YOV\xff"), std::nullopt},  // not UTF-8
        {"YOV1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_yov_transfer_marker(bytes_of(c.script), "rzav"), c.want) << c.script;
    // A lower-case-hex-only ledger: upper-case hex parses but keeps its own text.
    std::string upper = kA;
    for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    const auto t = parse_yov_transfer_marker(bytes_of(cat("YOV1|transfer|", upper, "|", kB, "|5|0|ZAV")), "rzav");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->from, upper);
}

TEST(YovConversionRecord, BridgeAddressRule) {
    const struct {
        std::string bridge;
        std::string error;
    } cases[] = {
        {std::string(15, 'a'), "invalid Rurozadoror address length"},
        {std::string(16, 'a'), ""},
        {std::string(128, 'Z'), ""},
        {std::string(129, '1'), "invalid Rurozadoror address length"},
        {"abcdefgh-ijklmnop", "Rurozadoror address may contain only latin letters and digits"},
        {"  " + std::string(16, '7') + " ", ""},
    };
    for (const auto& c : cases) {
        auto r = validate_bridge_address(c.bridge);
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.bridge;
        const std::string script = cat("YOV1|convert-token|", kA, "|", c.bridge, "|9|2|zav");
        const auto parsed = parse_yov_convert_marker(bytes_of(script), "rzav");
        EXPECT_EQ(parsed.has_value(), c.error.empty()) << c.bridge;
        if (parsed) {
            EXPECT_EQ(*parsed, (YovConversion{kA, std::string(trim_ws(c.bridge)), 9, 2, "ZAV"}));
        }
        // One record is never both kinds.
        EXPECT_FALSE(parse_yov_transfer_marker(bytes_of(script), "rzav"));
    }
}

TEST(YovSaleBuyRecord, ParsesCanonicalBuyer) {
    const std::string good = cat("YOVSWAP1|sale-buy|v1| ", kA, " |3|4000000000000000000|5200000|2600");
    EXPECT_EQ(parse_yov_sale_buy_marker(bytes_of(good), "rzav"),
              (YovSaleBuy{kA, 3, whole_yov_units(4), 5200000, 2600}));
    for (const std::string& bad : {
             cat("YOVSWAP1|sale-buy|v2|", kA, "|3|4|5|6"),
             cat("YOVSWAP1|sale-buy|v1|", kA, "|4294967296|4|5|6"),  // listing is u32
             cat("YOVSWAP1|sale-buy|v1|", kA, "|3|4|18446744073709551616|6"),
             cat("YOVSWAP1|sale-buy|v1|", kA, "|3|4|5|6|"),
             cat("YOVSWAP1|sale-buy|v1|", kOther, "|3|4|5|6"),
         })
        EXPECT_FALSE(parse_yov_sale_buy_marker(bytes_of(bad), "rzav")) << bad;
}

TEST(InfusionRecord, InfuseAndMelt) {
    const auto infuse = parse_infusion_marker(bytes_of(cat("ZAVYOV1|infuse-yov|v1|", kA, "|21")), "rzav");
    ASSERT_TRUE(infuse);
    EXPECT_EQ(*infuse, (InfusionAction{InfusionAction::Kind::infuse, kA, 21, 0, 0}));
    const auto melt = parse_infusion_marker(bytes_of(cat("ZAVYOV1|melt-zav|v1|", kA, "|100|7")), "rzav");
    ASSERT_TRUE(melt);
    EXPECT_EQ(*melt, (InfusionAction{InfusionAction::Kind::melt, kA, 0, 100, 7}));
    for (const std::string& bad : {
             cat("ZAVYOV1|infuse-yov|v1|", kA, "|21|0"),
             cat("ZAVYOV1|melt-zav|v1|", kA, "|100"),
             cat("ZAVYOV1|melt-zav|v1|", kA, "|18446744073709551616|7"),
             cat("ZAVYOV1|infuse-yov|V1|", kA, "|21"),
             cat("ZAVYOV1|infuse-yov|v1|", kOther, "|21"),
         })
        EXPECT_FALSE(parse_infusion_marker(bytes_of(bad), "rzav")) << bad;
}

TEST(YovCollectors, KeepOutputIndexAndValue) {
    std::vector<TxOut> outputs{
        TxOut{5000, Bytes{0x76, 0xa9}},
        TxOut{1, bytes_of(cat("YOV1|transfer|", kA, "|", kB, "|5|1|YOV|"))},  // not a record
        TxOut{2, bytes_of(cat("YOVSWAP1|sale-buy|v1|", kA, "|0|1|2|3"))},
        TxOut{7, bytes_of(cat("YOV1|transfer|", kA, "|", kB, "|5|1|YOV"))},
    };
    const auto transfers = collect_yov_transfers(outputs, "rzav");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].vout, 3u);
    EXPECT_EQ(transfers[0].output_atoms, 7u);
    EXPECT_EQ(collect_yov_sale_buys(outputs, "rzav").size(), 1u);
    EXPECT_TRUE(collect_yov_conversions(outputs, "rzav").empty());
    EXPECT_TRUE(collect_infusion_actions(outputs, "rzav").empty());
    EXPECT_TRUE(has_yov_transfer_or_conversion(outputs, "rzav"));
    EXPECT_TRUE(has_yov_sale_buy(outputs, "rzav"));
    EXPECT_FALSE(has_infusion_action(outputs, "rzav"));
    EXPECT_FALSE(has_yov_transfer_or_conversion(outputs, "tzav"));
}

TEST(YovTransferMarkerBuilder, ChecksInOrder) {
    Config config;
    config.network.address_prefix = "rzav";
    config.yov.allow_fee_in_yov = false;
    const Address a{"rzav", Hash20{1}}, b{"rzav", Hash20{2}}, other{"tzav", Hash20{2}};
    const struct {
        Address to;
        u128 amount;
        std::string asset;
        std::string want;  // record or error
    } cases[] = {
        {other, 0, "bad", "YOV transfer address network mismatch"},
        {b, 0, "bad", "YOV amount must be non-zero"},
        {b, kYovTotalSupplyUnits + 1, "bad", "YOV amount exceeds supply"},
        {b, kYovTotalSupplyUnits, "bad", "YOV fee asset must be ZAV or YOV"},
        {b, 5, " yov", "YOV fee payment is disabled on this network"},
        {b, 5, "zav ", cat("YOV1|transfer|", kA, "|", kB, "|5|0|ZAV")},
    };
    for (const auto& c : cases) {
        auto r = format_yov_transfer_marker(config, a, c.to, c.amount, 0, c.asset);
        EXPECT_EQ(r ? *r : r.error().message(), c.want);
    }
    config.yov.allow_fee_in_yov = true;
    const std::string record = format_yov_transfer_marker(config, a, b, 5, 3, "yov").value();
    EXPECT_EQ(parse_yov_transfer_marker(bytes_of(record), "rzav"), (YovTransfer{kA, kB, 5, 3, "YOV"}));
}

}  // namespace
}  // namespace vove
