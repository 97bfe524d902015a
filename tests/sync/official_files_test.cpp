#include <gtest/gtest.h>

#include "config/network_params.h"
#include "official_fixture.h"
#include "support/network.h"
#include "sync/official_files.h"

namespace vove {
namespace {

std::string host_url(std::string_view path) { return "https://" + std::string(kOfficialDownloadHost) + std::string(path); }

TEST(OfficialFiles, UrlsByExactNetworkName) {
    EXPECT_EQ(official_tip_url(testing::on_network("testnet")), host_url("/testnet/snapshots/tip.json"));
    EXPECT_EQ(official_tail_urls(testing::on_network("mainnet")),
              (std::vector<std::string>{host_url("/mainnet/snapshots/tail-64.json"),
                                        host_url("/mainnet/snapshots/tail-256.json"),
                                        host_url("/mainnet/snapshots/tail-1024.json"),
                                        host_url("/mainnet/snapshots/tail-2048.json"),
                                        host_url("/mainnet/snapshots/tail-4096.json")}));
    EXPECT_EQ(official_snapshot_urls(testing::on_network("testnet")),
              (std::vector<std::string>{host_url("/testnet/snapshots/chain.json"),
                                        host_url("/testnet/canonical-chain.json")}));
    for (std::string_view other : {"Mainnet", " mainnet", "testnet ", "regtest", ""}) {
        EXPECT_FALSE(official_tip_url(testing::on_network(other))) << other;
        EXPECT_TRUE(official_tail_urls(testing::on_network(other)).empty()) << other;
        EXPECT_TRUE(official_snapshot_urls(testing::on_network(other)).empty()) << other;
    }
}

TEST(OfficialFiles, TailFileHeight) {
    const std::pair<std::string_view, std::uint32_t> cases[] = {
        {"https://h/testnet/snapshots/tail-0064.json", 64},
        {"https://h/testnet/snapshots/tail-7.json", 7},
        {"https://h/testnet/snapshots/tail-64.json/x", 64},
        {"https://h/testnet/snapshots/tail-+64.json", 64},
        {"https://h/tail-x.json/tail-256.json", 256},
        {"https://h/testnet/snapshots/tail-1e3.json", 4294967295u},
        {"https://h/testnet/snapshots/tail-.json", 4294967295u},
        {"https://h/testnet/snapshots/tail-4294967296.json", 4294967295u},
        {"https://h/testnet/snapshots/tail-4294967295.json", 4294967295u},
        {"https://h/testnet/snapshots/chain.json", 4294967295u},
    };
    for (const auto& [url, height] : cases) EXPECT_EQ(tail_file_height(url), height) << url;
}

TEST(OfficialFiles, TailOrderByGap) {
    const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
        {1, {"64", "256", "1024", "2048", "4096"}},    {64, {"64", "256", "1024", "2048", "4096"}},
        {65, {"256", "1024", "2048", "4096", "64"}},   {256, {"256", "1024", "2048", "4096", "64"}},
        {257, {"1024", "2048", "4096", "64", "256"}},  {2048, {"2048", "4096", "64", "256", "1024"}},
        {2049, {"4096", "64", "256", "1024", "2048"}}, {4097, {"64", "256", "1024", "2048", "4096"}},
    };
    for (const auto& [gap, order] : cases) {
        std::vector<std::string> urls = official_tail_urls(testing::on_network("testnet"));
        sort_tail_candidates(urls, gap);
        std::vector<std::string> sizes;
        for (const auto& url : urls) sizes.push_back(std::to_string(tail_file_height(url)));
        EXPECT_EQ(sizes, order) << "gap " << gap;
    }
    // Equal keys keep their order.
    std::vector<std::string> same = {"a/tail-64.json", "b/tail-64.json", "c"};
    sort_tail_candidates(same, 10);
    EXPECT_EQ(same, (std::vector<std::string>{"a/tail-64.json", "b/tail-64.json", "c"}));
}

TEST(OfficialFiles, RecordReading) {
    auto plain = read_official_tip_snapshot(R"({"network":"testnet","height":5,"tip_hash":"ab"})");
    ASSERT_TRUE(plain) << plain.error().display_chain();
    EXPECT_EQ(*plain, (OfficialTipSnapshot{"testnet", 5, "ab", std::nullopt, std::nullopt}));
    auto nulls = read_official_tip_snapshot(
        R"({"x":[1,{"y":2}],"chain_sha256":null,"published_at_unix":null,"tip_hash":"ab","height":5,"network":"t"})");
    ASSERT_TRUE(nulls) << nulls.error().display_chain();
    EXPECT_FALSE(nulls->chain_sha256);
    auto array = read_official_tip_snapshot(R"(["testnet",5,"ab","cd",7])");
    ASSERT_TRUE(array) << array.error().display_chain();
    EXPECT_EQ(array->published_at_unix, 7u);

    const std::pair<std::string_view, std::string_view> bad_tips[] = {
        {R"({"network":"testnet","height":5})", "missing field `tip_hash`"},
        {R"({"network":"testnet","height":4294967296,"tip_hash":"ab"})", "u32"},
        {R"({"network":"testnet","height":5,"height":6,"tip_hash":"ab"})", "duplicate field `height`"},
        {"[1,2]", "invalid length 2, expected struct OfficialTipSnapshot with 5 elements"},
        {R"({"network":"testnet","height":5,"tip_hash":"ab"} x)", "trailing characters"},
    };
    for (const auto& [text, part] : bad_tips) {
        auto read = read_official_tip_snapshot(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().display().find(part), std::string::npos) << read.error().display();
    }

    auto tail = read_official_tail_snapshot(R"({"network":"testnet","start_height":1,"height":2,"tip_hash":"ab","blocks":[]})");
    ASSERT_FALSE(tail);
    EXPECT_TRUE(tail.error().display().starts_with("missing field `tip_height`")) << tail.error().display();
    auto short_tail = read_official_tail_snapshot("[\"testnet\"]");
    ASSERT_FALSE(short_tail);
    EXPECT_TRUE(short_tail.error().display().starts_with(
        "invalid length 1, expected struct OfficialTailSnapshot with 5 elements"))
        << short_tail.error().display();
}

// A large tail is read across cores when it has the compact writer's layout;
// whatever the text, the outcome (record or error) must be the whole text's
// reading. The texts end in a megabyte of whitespace, which the reading
// allows, so that even a short chain is large enough for the parts.
TEST(OfficialFiles, LargeTailReadInPartsAsWhole) {
    const Config config = testing::official_config("files-tail-parts");
    const SyntheticChain official = testing::official_chain(config, 40);
    const std::string canonical = testing::tail_file("testnet", official.state(), 1, 40);
    const std::size_t blocks_at = canonical.find(",\"blocks\":[");
    const std::size_t tenth_block = [&] {
        std::size_t at = blocks_at;
        for (int i = 0; i < 10; ++i) at = canonical.find("{\"header\":", at + 1);
        return at;
    }();
    auto insert = [&](std::size_t at, std::string_view what) {
        std::string text = canonical;
        text.insert(at, what);
        return text;
    };
    std::string bad_block = canonical;
    bad_block.replace(bad_block.find("\"version\":", tenth_block) + 10, 1, "\"x\"");
    const std::string pad(std::size_t{1} << 20, ' ');
    const std::pair<const char*, std::string> cases[] = {
        {"compact", canonical},
        {"no blocks", "{\"network\":\"testnet\",\"start_height\":1,\"tip_height\":1,\"tip_hash\":\"ab\",\"blocks\":[]}"},
        // The first ",\"blocks\":[" lies in a member nobody reads.
        {"blocks key nested first", insert(blocks_at, ",\"x\":{\"a\":1,\"blocks\":[2]}")},
        // A block's unread member holds the text that separates blocks.
        {"block gap inside a block", insert(tenth_block + 1, "\"x\":[{},{\"header\":1}],")},
        {"two blocks lists", insert(1, "\"blocks\":[],")},
        {"bad block", bad_block},
        {"cut short", canonical.substr(0, canonical.size() - 1)},
        {"trailing characters", canonical + pad + "x"},
        {"keys reordered", "{\"blocks\":[]," + canonical.substr(1, blocks_at - 1) + "}"},
    };
    for (const auto& [name, text] : cases) {
        const std::string padded = text + pad;
        auto parts = read_official_tail_snapshot(padded);
        auto whole = read_json<OfficialTailSnapshot>(padded);
        ASSERT_EQ(parts.has_value(), whole.has_value()) << name;
        if (whole) EXPECT_TRUE(*parts == *whole) << name;
        else EXPECT_EQ(parts.error().display_chain(), whole.error().display_chain()) << name;
    }
    auto read = read_official_tail_snapshot(canonical + pad);
    ASSERT_TRUE(read) << read.error().display_chain();
    EXPECT_TRUE(read->blocks == std::vector<Block>(official.state().blocks.begin() + 1, official.state().blocks.end()));
}

}  // namespace
}  // namespace vove
