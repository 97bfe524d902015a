#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/run_vove.h"

namespace vove::testing {
namespace {

constexpr const char* kKeys = "ZAV_ALLOW_PLAINTEXT_WALLET=1";

class LibraryBinaryTest : public RegtestBinaryTest {
protected:
    nlohmann::json ok(const std::string& args) {
        const RunResult r = vove(args, kKeys);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
    }
    std::string error(const std::string& args) {
        const RunResult r = vove(args, kKeys);
        EXPECT_EQ(r.status, 1) << args;
        return r.err;
    }
    void mine() { EXPECT_EQ(vove("mine 1", kKeys).status, 0); }
    void funded_wallet() {
        ASSERT_EQ(vove("wallet-new", kKeys).status, 0);
        ASSERT_EQ(vove("mine 5", kKeys).status, 0);
    }
};

TEST_F(LibraryBinaryTest, PostsCommentsVotesAndTombstones) {
    EXPECT_EQ(error("library-create Hi news hello"), "error: wallet empty\n");
    funded_wallet();
    const auto created = ok("library-create Hi news 'hello world'");
    EXPECT_EQ(created["protocol_fee_to_miner_atoms"], 11700);
    EXPECT_EQ(created["protocol_fee_to_miner_zav"], "0.000117");
    EXPECT_EQ(created["local_mempooltx"], 1);
    const std::string p = created["post_id"];
    EXPECT_EQ(created["txid"], p);
    // Targets must be in a block before anything can refer to them.
    EXPECT_EQ(error("library-comment " + p + " early"), "error: Library comment target post not found\n");
    mine();

    auto listed = ok("library-list");
    ASSERT_EQ(listed["posts"].size(), 1u);
    EXPECT_EQ(listed["posts"][0]["body"], "hello world");
    EXPECT_EQ(listed["posts"][0]["comment_count"], 0);
    EXPECT_EQ(listed["active"], true);

    const std::string q = ok("library-create Other c body")["post_id"];
    const std::string c1 = ok("library-comment " + p + " first")["comment_id"];
    ok("library-vote post " + p + " up");
    mine();
    const std::string c2 = ok("library-comment " + p + " reply " + c1)["comment_id"];
    ok("library-vote POST " + p + " DOWN");  // a later vote by the same key replaces the first
    EXPECT_EQ(error("library-comment " + q + " wrong " + c1),
              "error: Library parent comment belongs to a different post\n");
    mine();

    auto read = ok("library-read " + p);
    EXPECT_EQ(read["post"]["upvotes"], 0);
    EXPECT_EQ(read["post"]["downvotes"], 1);
    EXPECT_EQ(read["post"]["comment_count"], 2);
    ASSERT_EQ(read["comments"].size(), 2u);
    EXPECT_EQ(read["comments"][1]["id"], c2);
    EXPECT_EQ(read["comments"][1]["parent_comment_id"], c1);
    EXPECT_EQ(read["comments"][1]["depth"], 1);
    // The reader matches the id exactly; the writers trim and lower-case it.
    std::string upper = p;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(error("library-read " + upper), "error: post not found\n");

    ok("library-edit comment " + c1 + " ignored ignored edited");
    const auto deleted = ok("library-delete post " + p);
    EXPECT_EQ(deleted["note"], "Library delete is a consensus tombstone; historical chain bytes remain immutable.");
    mine();
    EXPECT_EQ(error("library-read " + p), "error: post not found\n");
    EXPECT_EQ(error("library-vote post " + upper + " up"), "error: Library vote target post not found\n");
    EXPECT_EQ(error("library-vote thread " + q + " up"), "error: Library target kind must be post or comment\n");
    listed = ok("library-list");
    ASSERT_EQ(listed["posts"].size(), 1u);
    EXPECT_EQ(listed["posts"][0]["id"], q);
}

TEST_F(LibraryBinaryTest, PagesNeverCutACharacter) {
    std::string config = slurp(dir_ / "regtest.toml");
    set_config_line(config, "max_page_bytes =", "max_page_bytes = 3");
    std::ofstream(dir_ / "regtest.toml") << config;
    funded_wallet();
    const auto created = ok("library-create T c h\xc3\xa9llo");
    EXPECT_EQ(created["protocol_fee_to_miner_atoms"], 10800);
    mine();
    const auto read = ok("library-read " + std::string(created["post_id"]));
    EXPECT_EQ(read["post"]["body"], "h\xc3\xa9llo");
}

// The author's coins are taken first, so a second funded key never makes
// admission refuse the record for want of an author input.
TEST_F(LibraryBinaryTest, AuthorCoinsComeFirst) {
    funded_wallet();
    ASSERT_EQ(vove("wallet-new", kKeys).status, 0);
    const RunResult second = vove("wallet-list", kKeys);
    ASSERT_EQ(second.status, 0);
    // Fund the second key too, by mining to it.
    const auto list = second.out;
    const auto at = list.rfind("rzav1");
    ASSERT_NE(at, std::string::npos);
    const std::string other = list.substr(at, list.find_first_of("\" \n", at) - at);
    ASSERT_EQ(vove("mine 3 " + other, kKeys).status, 0);
    // Five author coins and two of the other key are spendable: each post
    // needs one coin, and each must be the author's.
    for (int i = 0; i < 4; ++i) ok("library-create T" + std::to_string(i) + " c body");
}

}  // namespace
}  // namespace vove::testing
