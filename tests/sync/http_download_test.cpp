#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "config/network_params.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "sync/http_download.h"
#include "sync/official_tip.h"
#include "support/fake_curl.h"
#include "support/network.h"

namespace vove {
namespace {

using testing::FakeCurl;

const std::string kTipUrl = "https://" + std::string(kOfficialDownloadHost) + "/testnet/snapshots/tip.json";

TEST(HttpDownload, OfficialTipCallsTheClientWithExactlyItsArguments) {
    FakeCurl curl("argv");
    curl.serve(kTipUrl, R"({"height":12,"network":"testnet","tip_hash":" 7f ","x":[]})");
    auto tip = fetch_official_tip(testing::on_network("testnet"), 2600);
    ASSERT_TRUE(tip) << tip.error().display_chain();
    EXPECT_EQ(*tip, (OfficialTip{12, " 7f "}));

    const auto calls = curl.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0];
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
              (std::vector<std::string>{"-fsSL", "--connect-timeout", "5", "--max-time", "3", "--output"}));
    const std::regex name(curl.tmp().string() + "/zav-official-tip-" + std::to_string(platform::process_id()) +
                          "-[0-9]{1,20}\\.json");
    EXPECT_TRUE(std::regex_match(argv[6], name)) << argv[6];
    EXPECT_EQ(argv[7], kTipUrl);
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST(HttpDownload, MaxTimeIsWholeSecondsRoundedUpAtLeastTwo) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 2}, {1500, 2}, {2000, 2}, {2001, 3}, {8000, 8}, {45000, 45}, {150000, 150},
        {18446744073709551615ull, 18446744073709552ull}};
    for (const auto& [budget, secs] : cases) EXPECT_EQ(curl_max_time_secs(budget), secs) << budget;

    FakeCurl curl("maxtime");
    curl.serve("https://x/a", "body");
    ASSERT_TRUE(http_get_via_curl("https://x/a", 18446744073709551615ull, "a b/c"));
    const auto argv = curl.calls().at(0);
    EXPECT_EQ(argv[4], "18446744073709552");
    EXPECT_NE(argv[6].find("/zav-abc-"), std::string::npos) << argv[6];
}

TEST(HttpDownload, FailuresNameTheUrlAndLeaveNoFile) {
    // A budget far past what a loaded machine needs to start the fake client:
    // these cases are about what a failure says, not about the time limit.
    constexpr std::uint64_t kRoomy = 60000;
    FakeCurl curl("fail");
    curl.exit_with("https://x/missing", 22);
    curl.kill_with("https://x/killed", SIGKILL);
    curl.half("https://x/half", "0123456789");
    curl.serve("https://x/binary", std::string("\xff\xfe", 2));

    auto missing = http_get_via_curl("https://x/missing", kRoomy, "t");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display_chain(), "snapshot download failed from https://x/missing with status exit code: 22");
    // A child killed by a signal has no exit code; it is never a success.
    auto killed = http_get_via_curl("https://x/killed", kRoomy, "t");
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().display(), "snapshot download failed from https://x/killed with status killed by signal 9");
    auto binary = http_get_via_curl("https://x/binary", kRoomy, "t");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().display(), "failed reading downloaded http body from https://x/binary");
    // The client's exit code is all there is to trust: half a body with 0 is a body.
    EXPECT_EQ(http_get_via_curl("https://x/half", kRoomy, "t").value(), "01234");
    EXPECT_TRUE(curl.leftovers().empty());

    ::setenv("PATH", curl.tmp().c_str(), 1);  // no curl anywhere
    auto absent = http_get_via_curl("https://x/a", kRoomy, "t");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().display(), "failed to start curl for https://x/a");
    ASSERT_FALSE(absent.error().causes().empty());
    EXPECT_NE(absent.error().causes()[0].find("No such file"), std::string::npos);
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST(HttpDownload, AHungClientEndsAtItsMaxTimeAndGraceAsAFailedDownload) {
    FakeCurl curl("hang");
    curl.hang("https://x/hung", 60);
    const std::uint64_t start = platform::monotonic_ms();
    auto hung = http_get_via_curl("https://x/hung", 1000, "t");  // --max-time 2
    const std::uint64_t took = platform::monotonic_ms() - start;
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().display_chain(), "snapshot download failed from https://x/hung with status timed out after 2500 ms");
    EXPECT_GE(took, 2500u);
    EXPECT_LT(took, 6000u);
    EXPECT_EQ(curl.calls().at(0)[4], "2");
    EXPECT_TRUE(curl.leftovers().empty());
}

TEST(HttpDownload, DownloadFileIsCreatedAfreshAndNeverThroughALink) {
    FakeCurl curl("link");
    const auto target = curl.tmp() / "victim";
    const auto link = curl.tmp() / "zav-x.json";
    std::filesystem::create_symlink(target, link);
    // A stale file of ours (or a link) at the fixed name goes first; the new
    // file is a plain one of mode 0600.
    ASSERT_TRUE(create_download_file(link));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::status(link).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(OfficialTip, UsableTipsOnly) {
    FakeCurl curl("tip");
    auto regtest = fetch_official_tip(testing::on_network("regtest"), 700);
    ASSERT_TRUE(regtest);
    EXPECT_FALSE(*regtest);
    EXPECT_TRUE(curl.calls().empty());

    // No file at all is no tip, not an error.
    EXPECT_EQ(fetch_official_tip(testing::on_network("testnet"), 700).value(), std::nullopt);
    EXPECT_EQ(curl.calls().at(0)[4], "2");  // the 1500 ms floor

    for (const char* body : {R"({"network":"mainnet","height":12,"tip_hash":"ab"})",
                             R"({"network":"testnet","height":0,"tip_hash":"ab"})",
                             R"({"network":"testnet","height":12,"tip_hash":"  "})"}) {
        curl.serve(kTipUrl, body);
        EXPECT_EQ(fetch_official_tip(testing::on_network("testnet"), 700).value(), std::nullopt) << body;
    }
    curl.serve(kTipUrl, "[1,2]");
    auto bad = fetch_official_tip(testing::on_network("testnet"), 700);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid official tip json from " + kTipUrl);
    ASSERT_FALSE(bad.error().causes().empty());
    EXPECT_TRUE(bad.error().causes()[0].starts_with(
        "invalid length 2, expected struct OfficialTipSnapshot with 5 elements"))
        << bad.error().causes()[0];
    EXPECT_TRUE(curl.leftovers().empty());
}

}  // namespace
}  // namespace vove
