#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "ledger/json.h"
#include "p2p/wire.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"
#include "util/text.h"

namespace vove {
namespace {

std::string decode_error(std::string_view line) {
    auto decoded = decode_wire_message(line);
    return decoded ? "<decoded>" : decoded.error().message();
}

TEST(WireEncode, CompactObjectsWithTheTagFirst) {
    EXPECT_EQ(encode_wire_message(msg::GetChain{4294967295u}), R"({"type":"get_chain","from_height":4294967295})");
    EXPECT_EQ(encode_wire_message(msg::GetPeerList{}), R"({"type":"get_peer_list"})");
    EXPECT_EQ(encode_wire_message(msg::Ping{42}), R"({"type":"ping","nonce":42})");
    // Control bytes are escaped (so no raw line feed is ever written),
    // everything else, UTF-8 included, goes out as it is.
    EXPECT_EQ(encode_wire_message(msg::Reject{"a\tb\x01\xc3\xa9\n"}),
              "{\"type\":\"reject\",\"reason\":\"a\\tb\\u0001\xc3\xa9\\n\"}");
    EXPECT_EQ(encode_wire_message(msg::Addr{{"1.2.3.4:17444", "[::1]:1"}}),
              R"({"type":"addr","addrs":["1.2.3.4:17444","[::1]:1"]})");
    // A peer list element is the nine keys and nothing else: whether this
    // node met the peer itself, and the network it learned of it from, stay
    // in its own registry.
    EXPECT_EQ(encode_wire_message(msg::PeerList{{P2PObservedPeer{"id", "1.2.3.4:5", "", 3, "ff", "/ua/", "node", "", 9,
                                                                 true, "127.4.0.0/16"}}}),
              R"({"type":"peer_list","peers":[{"node_id":"id","observed_addr":"1.2.3.4:5","listen_addr":"",)"
              R"("height":3,"tip_hash":"ff","user_agent":"/ua/","role":"node","miner_address":"",)"
              R"("last_seen_unix":9}]})");
}

TEST(WireDecode, EveryVariantSurvivesARoundTrip) {
    Block block;
    block.header.time = 7;
    block.header.prev_block_hash[0] = 0xab;
    Transaction tx;
    tx.version = 1;
    tx.outputs.push_back(TxOut{5, {1, 2, 3}});
    block.transactions.push_back(tx);
    const P2PObservedPeer peer{"id", "1.2.3.4:5", "", 3, "ff", "/ua/", "node", "", 18446744073709551615u};
    const WireMessage all[] = {
        msg::Version{2, "regtest", "m", "/ZAV Core:1.7.7/", 5, "aa", "1f", "bb", "", "00ff", "miner", "x"},
        msg::Inv{1, "t", "0"},
        msg::GetHeaders{3},
        msg::Headers{{IndexedHeader{1, "any text", block.header}}},
        msg::GetChain{0},
        msg::Chain{9, {block, block}},
        msg::Block{block},
        msg::Tx{tx},
        msg::GetMempool{},
        msg::Mempool{{tx}},
        msg::GetAddr{},
        msg::Addr{{"h:1"}},
        msg::GetPeerList{},
        msg::PeerList{{peer, peer}},
        msg::Ping{18446744073709551615u},
        msg::Pong{0},
        msg::Reject{"why\n\"not\""},
    };
    for (const auto& message : all) {
        const std::string line = encode_wire_message(message);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        auto back = decode_wire_message(line + "\n");
        ASSERT_TRUE(back) << line << ": " << back.error().message();
        EXPECT_EQ(*back, message) << line;
    }
}

TEST(WireDecode, AcceptedShapes) {
    const std::pair<const char*, WireMessage> cases[] = {
        {R"({"nonce":9,"type":"pong","x":[{}]})", msg::Pong{9}},
        {R"(["mempool",[]])", msg::Mempool{}},
        {R"({"type":"get_peer_list","peers":5})", msg::GetPeerList{}},
        {R"({"type":"ping","nonce":42,"extra":{"a":[1,2]}})", msg::Ping{42}},
        {R"(["ping",42])", msg::Ping{42}},
        {R"(["get_addr"])", msg::GetAddr{}},
        {"  \t{ \"type\" : \"ping\" , \"nonce\" : 1 }\r\n", msg::Ping{1}},
        {R"(["p\u0069ng",7])", msg::Ping{7}},  // an escaped tag is still the tag
        {R"({"type":"p\u006fng","nonce":3})", msg::Pong{3}},
    };
    for (const auto& [line, expected] : cases) {
        auto decoded = decode_wire_message(line);
        ASSERT_TRUE(decoded) << line << ": " << decoded.error().message();
        EXPECT_EQ(*decoded, expected) << line;
    }
}

TEST(WireDecode, ErrorTextsEndWithThePosition) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"pong","nonce":-3})", "invalid value: integer `-3`, expected u64 at line 1 column 25"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 9"},
        {R"(["get_chain",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 17"},
        {R"(["get_addr",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 14"},
        {R"(["ping"])", "invalid length 0, expected struct variant WireMessage::Ping with 1 element at line 1 column 8"},
        {R"(["inv",1])",
         "invalid length 1, expected struct variant WireMessage::Inv with 3 elements at line 1 column 9"},
        {"[]", "missing field `type` at line 1 column 2"},
        {"{}", "missing field `type` at line 1 column 2"},
        {R"({"type":"ping"})", "missing field `nonce` at line 1 column 15"},
        {R"({"type":"ping","nonce":1,"nonce":2})", "duplicate field `nonce` at line 1 column 32"},
        {R"({"type":"ping","nonce":1,"type":"ping"})", "duplicate field `type` at line 1 column 31"},
        {R"({"type":"get_headers","from_height":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
        {R"({"type":"get_headers","from_height":1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 39"},
        {R"({"type":"get_headers","from_height":[]})", "invalid type: sequence, expected u32 at line 1 column 37"},
        {R"({"type":"reject","reason":null})", "invalid type: null, expected a string at line 1 column 30"},
        {"\"ping\"", "invalid type: string \"ping\", expected internally tagged enum WireMessage at line 1 column 6"},
        {"null", "invalid type: null, expected internally tagged enum WireMessage at line 1 column 4"},
        {"vove\n", "expected value at line 1 column 1"},
        {"\n", "EOF while parsing a value at line 2 column 0"},
        {R"({"type":"ping","nonce":1} x)", "trailing characters at line 1 column 27"},
        {R"({"type":"ping","nonce":1}{})", "trailing characters at line 1 column 26"},
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(decode_error(line), text) << line;

    const std::string unknown = decode_error(R"({"type":"Ping","nonce":1})");
    EXPECT_EQ(unknown,
              "unknown variant `Ping`, expected one of `version`, `inv`, `get_headers`, `headers`, `get_chain`, "
              "`chain`, `block`, `tx`, `get_mempool`, `mempool`, `get_addr`, `addr`, `get_peer_list`, "
              "`peer_list`, `ping`, `pong`, `reject` at line 1 column 14");
}

TEST(WireDecode, NestedRecordsFailTheWholeMessage) {
    // The second peer lacks its last member.
    std::string peer = R"({"node_id":"a","observed_addr":"","listen_addr":"","height":1,"tip_hash":"",)"
                       R"("user_agent":"","role":"","miner_address":"")";
    const std::string list =
        R"({"type":"peer_list","peers":[)" + peer + R"(,"last_seen_unix":1},)" + peer + "}]}";
    EXPECT_EQ(decode_error(list).substr(0, 32), "missing field `last_seen_unix` a");

    // A header hash of 31 bytes fails; the element's own hash text is never looked at.
    const std::string header = R"({"version":1,"prev_block_hash":")" + std::string(62, 'a') +
                               R"(","merkle_root":")" + std::string(64, '0') +
                               R"(","time":1,"bits":1,"nonce":1})";
    EXPECT_EQ(decode_error(R"({"type":"headers","headers":[{"height":1,"hash":"?","header":)" + header + "}]}")
                  .substr(0, 21),
              "expected 32-byte hash");
}

TEST(WireDecode, NestingBudgetCountsIgnoredValues) {
    // The message object is level 1; the ignored member adds the rest.
    auto line_with_levels = [](int levels) {
        const int inner = levels - 1;
        return R"({"type":"ping","nonce":1,"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
    };
    EXPECT_TRUE(decode_wire_message(line_with_levels(127)));
    EXPECT_EQ(decode_error(line_with_levels(128)).substr(0, 24), "recursion limit exceeded");
    // The same budget when "type" comes last and the members are read twice.
    const std::string late = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"type":"get_addr"})";
    EXPECT_EQ(decode_error(late).substr(0, 24), "recursion limit exceeded");
}

// A page as peers send one: coinbases and a signed payment, repeated until
// its `chain` line is long enough to be read across cores.
std::vector<Block> long_page() {
    Config config = testing::regtest_config(testing::fresh_dir("wire-page"));
    config.consensus.coinbase_maturity = 1;
    auto chain = SyntheticChain::start(config).value();
    const Block first = chain.add_block().value();
    const Transaction pay = chain.pay(outpoint_of(first.transactions[0], 0), chain.miner(), {1000}, 1000).value();
    chain.add_block({pay}).value();
    const std::vector<Block>& blocks = chain.state().blocks;
    const std::size_t round = encode_wire_message(msg::Chain{0, blocks}).size();
    std::vector<Block> page;
    for (std::size_t bytes = 0; bytes < kWireAcrossCoresBytes + round; bytes += round)
        page.insert(page.end(), blocks.begin(), blocks.end());
    return page;
}

// A block's text with one more member.
std::string with_member(std::string block, std::string_view member) {
    block.pop_back();
    return cat(block, ",", member, "}");
}

std::string error_or_message(const Result<WireMessage>& r) { return r ? "<message>" : r.error().message(); }

TEST(WireDecodeAcrossCores, SameMessageOrSameErrorAsTheWholeLine) {
    const std::vector<Block> page = long_page();
    std::vector<std::string> texts;
    for (const Block& block : page) texts.push_back(to_json(block, JsonStyle::compact));
    const std::size_t mid = texts.size() / 2;
    // The page's line with the middle block's text replaced, or with `gap`
    // between the middle block and the next.
    const std::string head = R"({"type":"chain","start_height":1,"blocks":[)";
    auto line = [&](std::string_view middle, std::string_view gap = ",") {
        std::string out = head;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i != 0) out += i == mid + 1 ? gap : ",";
            out += i == mid ? middle : texts[i];
        }
        return out + "]}";
    };
    const std::string& block = texts[mid];
    const std::string encoded = line(block);
    ASSERT_EQ(encoded, encode_wire_message(msg::Chain{1, page}));
    ASSERT_GE(encoded.size(), kWireAcrossCoresBytes);
    const std::string body = encoded.substr(head.size(), encoded.size() - head.size() - 2);
    const std::string list = encoded.substr(encoded.find(R"(,"blocks":[)"));
    // Unknown members nesting a block's line to 127 levels (the most it may
    // have) and 128: the message's object, the list and the block are three.
    auto nested = [&](int levels) {
        const int arrays = levels - 3;
        return line(with_member(block, cat(R"("deep":)", std::string(arrays, '['), std::string(arrays, ']'))));
    };

    struct Case {
        const char* name;
        std::string line;
        bool in_parts;      // read in parts, not handed to the whole-line decode
        std::string error;  // the whole-line decode's error (its start); empty when it reads
    };
    const std::vector<Case> cases{
        {"the encoder's line", encoded + "\n", true, ""},
        {"white space after it", encoded + " \t\r\n", true, ""},
        {"no blocks", R"({"type":"chain","start_height":3,"blocks":[]})" "\r\n", true, ""},
        {"the gap inside a string", line(with_member(block, R"("note":"},{\"header\":")")), true, ""},
        {"127 levels", nested(127), true, ""},
        {"128 levels", nested(128), false, "recursion limit exceeded at line 1 column "},
        {"a block that does not read",
         line(with_member(block, R"("transactions":[])")), false, "duplicate field `transactions` at line 1 column "},
        {"the gap in an unknown member", line(with_member(block, R"("x":[{"header":1},{"header":2}])")), false, ""},
        {"white space between blocks", line(block, ", "), false, ""},
        {"white space in the head", R"({"type":"chain", "start_height":1,"blocks":[)" + body + "]}", false, ""},
        {"members in another order", R"({"type":"chain","blocks":[)" + body + R"(],"start_height":1})", false, ""},
        {"a second list", line(block, R"(],"blocks":[)"), false, "duplicate field `blocks` at line 1 column "},
        {"a height past u32", R"({"type":"chain","start_height":4294967296)" + list, false,
         "invalid value: integer `4294967296`, expected u32 at line 1 column "},
        {"a height with a leading zero", R"({"type":"chain","start_height":01)" + list, false,
         "expected `,` or `}` at line 1 column "},
        {"characters after it", encoded + "x", false, "trailing characters at line 1 column "},
        {"a form feed after it", encoded + "\f", false, "trailing characters at line 1 column "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = decode_wire_message(c.line);
        const std::string expected = c.error.empty() ? "<message>" : c.error;
        EXPECT_EQ(error_or_message(whole).substr(0, expected.size()), expected);
        const auto parts = decode_chain_in_parts(c.line);
        EXPECT_EQ(parts.has_value(), c.in_parts);
        if (parts && whole) {
            EXPECT_TRUE(WireMessage(*parts) == *whole);
        }

        const auto across = decode_wire_message_across_cores(c.line);
        EXPECT_EQ(error_or_message(across), error_or_message(whole));
        if (across && whole) {
            EXPECT_TRUE(*across == *whole);
        }
    }
}

// A long page written across cores is the one encoder's line, whatever
// the number of blocks against the cores' share of them.
TEST(WireEncodeAcrossCores, SameBytesAsTheOneEncoder) {
    const std::vector<Block> page = long_page();
    ASSERT_GE(page.size(), kWireAcrossCoresBlocks + 3);
    for (const std::size_t count : {std::size_t{1}, kWireAcrossCoresBlocks - 1, kWireAcrossCoresBlocks,
                                    kWireAcrossCoresBlocks + 3, page.size()}) {
        SCOPED_TRACE(count);
        const WireMessage message = msg::Chain{4242, {page.begin(), page.begin() + static_cast<std::ptrdiff_t>(count)}};
        EXPECT_EQ(encode_wire_line(message), encode_wire_message(message) + "\n");
    }
    EXPECT_EQ(encode_wire_line(msg::Ping{42}), "{\"type\":\"ping\",\"nonce\":42}\n");
}

}  // namespace
}  // namespace vove
