// Cutting a `chain` line into its blocks' texts without decoding it: only the
// form encoders write is cut, and every text is one block exactly.

#include <gtest/gtest.h>

#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/json.h"
#include "p2p/node/chain_page.h"
#include "p2p/wire.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

TEST(ChainPage, AnEncodedPageIsCutIntoItsBlocks) {
    const Config config = testing::regtest_config(testing::fresh_dir("chain-page"));
    auto chain = SyntheticChain::start(config).value();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(chain.add_block());
    const std::vector<Block>& blocks = chain.state().blocks;
    const std::string line = encode_wire_message(msg::Chain{7, blocks}) + "\n";

    const auto page = scan_chain_page(line);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->start_height, 7u);
    ASSERT_EQ(page->texts.size(), blocks.size());
    ASSERT_EQ(page->digests.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(read_json<Block>(page->texts[i], JsonOrigin::wire).value(), blocks[i]);
        EXPECT_NE(page->digests[i], page->digests[(i + 1) % blocks.size()]);
    }
    EXPECT_EQ(decode_page_blocks(*page, 1, 3).value(), std::vector<Block>(blocks.begin() + 1, blocks.begin() + 3));
    std::filesystem::remove_all(config.node.data_dir);
}

TEST(ChainPage, OnlyTheEncodersFormIsCut) {
    const std::string deep = std::string(17, '[') + std::string(17, ']');
    struct Case {
        const char* name;
        std::string line;
        std::vector<std::string> texts;  // empty: not cut
    };
    const std::vector<Case> cases{
        {"two objects", R"({"type":"chain","start_height":0,"blocks":[{"a":1},{"b":[2,{"c":3}]}]})",
         {R"({"a":1})", R"({"b":[2,{"c":3}]})"}},
        {"brackets and quotes inside strings",
         R"({"type":"chain","start_height":4294967295,"blocks":[{"s":"}]{[\"\\"},{}]})" "\r\n",
         {R"({"s":"}]{[\"\\"})", "{}"}},
        {"white space before the tag", R"({ "type":"chain","start_height":0,"blocks":[{}]})", {}},
        {"members in another order", R"({"type":"chain","blocks":[{}],"start_height":0})", {}},
        {"a leading zero", R"({"type":"chain","start_height":01,"blocks":[{}]})", {}},
        {"a height past u32", R"({"type":"chain","start_height":4294967296,"blocks":[{}]})", {}},
        {"no blocks", R"({"type":"chain","start_height":0,"blocks":[]})", {}},
        {"a block that is not an object", R"({"type":"chain","start_height":0,"blocks":[{},1]})", {}},
        {"space between blocks", R"({"type":"chain","start_height":0,"blocks":[{}, {}]})", {}},
        {"characters after the message", R"({"type":"chain","start_height":0,"blocks":[{}]}x)", {}},
        {"an unclosed string", R"({"type":"chain","start_height":0,"blocks":[{"s":"}]})", {}},
        {"nesting past the cut's limit", R"({"type":"chain","start_height":0,"blocks":[{"d":)" + deep + "}]}", {}},
        {"another message", R"({"type":"block","start_height":0,"blocks":[{}]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = scan_chain_page(c.line);
        if (c.texts.empty()) {
            EXPECT_FALSE(page);
            continue;
        }
        ASSERT_TRUE(page);
        EXPECT_EQ(std::vector<std::string>(page->texts.begin(), page->texts.end()), c.texts);
    }
}

}  // namespace
}  // namespace vove
