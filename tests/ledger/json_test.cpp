#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/encoding.h"
#include "chain_fixture.h"
#include "ledger/json.h"
#include "util/json_fast_reader.h"

namespace vove {

// A record with the field kinds the chain records do not use.
struct JsonProbe {
    std::optional<std::uint64_t> index;
    JsonRaw payload;
    std::uint8_t small = 0;
    bool operator==(const JsonProbe&) const = default;
};

template <>
struct JsonRecord<JsonProbe> {
    static constexpr std::string_view name = "JsonProbe";
    static constexpr std::array fields{json_field<&JsonProbe::index>("index"),
                                       json_field<&JsonProbe::payload>("payload"),
                                       json_field<&JsonProbe::small>("small")};
};

namespace {

const std::string kZeroHash(64, '0');
const std::string kHashA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Block sample_block() {
    Block b;
    b.header.version = 1;
    b.header.prev_block_hash = *parse_hash32(kHashA);
    b.header.time = 1700000000;
    b.header.bits = 0x207fffff;
    b.header.nonce = 42;
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.inputs.push_back(TxIn{OutPoint::null(), Bytes{1, 2, 3}, 0xffffffffu});
    coinbase.outputs.push_back(TxOut{5000000000ull, Bytes(25, 0xac)});
    Transaction spend;
    spend.version = 1;
    spend.inputs.push_back(TxIn{OutPoint{*parse_hash32(kHashA), 1}, Bytes{}, 0});
    spend.outputs.push_back(TxOut{18446744073709551615ull, Bytes{}});
    spend.locktime = 7;
    b.transactions = {coinbase, spend};
    b.header.merkle_root = compute_block_merkle_root(b.transactions);
    return b;
}

std::string outpoint_json(std::string_view txid, std::string_view vout) {
    return cat("{\"txid\":\"", txid, "\",\"vout\":", vout, "}");
}

TEST(JsonWrite, DocumentedLayouts) {
    const CoinRecord coin{TxOut{50, Bytes{1, 2}}, 7, false};
    EXPECT_EQ(to_json(coin, JsonStyle::pretty),
              "{\n"
              "  \"tx_out\": {\n"
              "    \"value\": 50,\n"
              "    \"script_pubkey\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"height\": 7,\n"
              "  \"is_coinbase\": false\n"
              "}");
    EXPECT_EQ(to_json(OutPoint::null(), JsonStyle::compact),
              "{\"txid\":\"" + kZeroHash + "\",\"vout\":4294967295}");
    EXPECT_EQ(to_json(TxOut{50, Bytes{1, 2}}, JsonStyle::compact), "{\"value\":50,\"script_pubkey\":[1,2]}");
    EXPECT_EQ(to_json(TxOut{1, Bytes{}}, JsonStyle::pretty), "{\n  \"value\": 1,\n  \"script_pubkey\": []\n}");
    EXPECT_EQ(to_json(std::vector<Block>{}, JsonStyle::pretty), "[]");

    const IndexedHeader ih{3, "abc", sample_block().header};
    const std::string compact = to_json(ih, JsonStyle::compact);
    EXPECT_TRUE(compact.starts_with("{\"height\":3,\"hash\":\"abc\",\"header\":{\"version\":1,\"prev_block_hash\":"));
}

TEST(JsonWrite, StringEscapes) {
    JsonWriter w;
    w.string(std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 14));
    EXPECT_EQ(w.view(), "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(JsonRoundTrip, BothFormsReadBackEqual) {
    const Block block = sample_block();
    const std::string compact = to_json(block, JsonStyle::compact);
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(read_json<Block>(compact, JsonOrigin::message).value(), block);

    JsonWriter w(JsonStyle::pretty);
    write_json(w, std::vector<Block>{block, block});
    const std::string pretty = std::move(w).take();
    EXPECT_NE(pretty.find("\n              1,\n"), std::string::npos);  // one byte a line
    EXPECT_NE(pretty.back(), '\n');
    EXPECT_EQ(deserialize_block(pretty).value(), (std::vector<Block>{block, block}));
    EXPECT_EQ(deserialize_transaction(to_json(block.transactions[1], JsonStyle::pretty)).value(),
              block.transactions[1]);
}

TEST(JsonRoundTrip, SignedChain) {
    Config config = testing::regtest_config("unused");
    config.consensus.coinbase_maturity = 1;
    auto chain = testing::quick_chain(config, 1);
    for (int i = 0; i < 3; ++i) {
        const Block& prev = chain.state().blocks.back();
        auto pay = chain.pay(outpoint_of(prev.transactions[0], 0), testing::other_address(config), {1000}, 10);
        ASSERT_TRUE(pay);
        ASSERT_TRUE(chain.add_block({*pay}));
    }
    const auto& blocks = chain.state().blocks;
    for (JsonStyle style : {JsonStyle::pretty, JsonStyle::compact}) {
        const auto back = deserialize_block(to_json(blocks, style));
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, blocks);
    }
}

TEST(JsonRead, ArrayFormsAndKeyOrder) {
    const Block block = sample_block();
    const BlockHeader& h = block.header;
    const std::string header_array = cat("[1,\"", kHashA, "\",\"", hash_to_hex(h.merkle_root),
                                         "\",1700000000,545259519,42]");
    EXPECT_EQ(read_json<BlockHeader>(header_array).value(), h);
    // An object-form block may carry an array-form header.
    const std::string txs = to_json(block.transactions, JsonStyle::compact);
    EXPECT_EQ(read_json<Block>(cat("{\"transactions\":", txs, ",\"header\":", header_array, "}")).value(), block);
    EXPECT_EQ(read_json<Block>(cat("[", header_array, ",", txs, "]")).value(), block);
    const std::string txin = cat("[", outpoint_json(kHashA, "1"), ",[],0]");
    EXPECT_EQ(read_json<TxIn>(txin).value(), block.transactions[1].inputs[0]);
    // Keys in any order; unknown keys skipped, repeated or nested however.
    const auto o = read_json<OutPoint>(cat("{\"x\":{\"a\":[1,[2]]},\"vout\":3,\"x\":null,\"txid\":\"", kHashA, "\"}"));
    EXPECT_EQ(o.value(), (OutPoint{*parse_hash32(kHashA), 3}));
    // Upper-case digits and surrounding spaces are accepted; written back lower-case.
    std::string upper = kHashA;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const auto u = read_json<OutPoint>(outpoint_json(" " + upper + " ", "0"));
    EXPECT_EQ(to_json(u.value(), JsonStyle::compact), outpoint_json(kHashA, "0"));
    // Free strings are not decoded; empty lists read.
    EXPECT_EQ(read_json<IndexedHeader>(cat("{\"height\":1,\"hash\":\"xyz\",\"header\":", header_array, "}"))->hash, "xyz");
    EXPECT_EQ(read_json<IndexedHeader>(cat("{\"height\":1,\"hash\":\"\\ud83d\\ude00\",\"header\":", header_array, "}"))->hash,
              "\xf0\x9f\x98\x80");
    EXPECT_TRUE(read_json<Transaction>("{\"version\":1,\"inputs\":[],\"outputs\":[],\"locktime\":0}"));
    EXPECT_EQ(read_json<TxOut>("{\"value\":18446744073709551615,\"script_pubkey\":[0,255]}")->value,
              18446744073709551615ull);
}

TEST(JsonRead, FailuresNameWhatWasExpected) {
    const std::string hdr7 = cat("[1,\"", kHashA, "\",\"", kHashA, "\",1,2,3,4]");
    const std::string ok_out = outpoint_json(kHashA, "1");
    struct Case {
        std::string text;
        std::string (*read)(const std::string&);
        std::string error;  // message-form error (no position)
    };
    auto outpoint = +[](const std::string& t) { return read_json<OutPoint>(t, JsonOrigin::message).error().message(); };
    auto txin = +[](const std::string& t) { return read_json<TxIn>(t, JsonOrigin::message).error().message(); };
    auto txout = +[](const std::string& t) { return read_json<TxOut>(t, JsonOrigin::message).error().message(); };
    auto block = +[](const std::string& t) { return read_json<Block>(t, JsonOrigin::message).error().message(); };
    auto header = +[](const std::string& t) { return read_json<BlockHeader>(t, JsonOrigin::message).error().message(); };
    auto coin = +[](const std::string& t) { return read_json<CoinRecord>(t, JsonOrigin::message).error().message(); };
    auto tx = +[](const std::string& t) { return read_json<Transaction>(t, JsonOrigin::message).error().message(); };
    auto indexed = +[](const std::string& t) {
        auto r = read_json<IndexedHeader>(t, JsonOrigin::message);
        return r ? std::string("ok") : r.error().message();
    };
    const std::string hdr6 = cat("[1,\"", kHashA, "\",\"", kHashA, "\",1,2,3]");
    const Case cases[] = {
        {cat("{\"txid\":\"", kHashA, "\",\"vout\":1,\"vout\":2}"), outpoint, "duplicate field `vout`"},
        {cat("{\"previous_output\":", ok_out, ",\"signature_script\":[]}"), txin, "missing field `sequence`"},
        {"{}", block, "missing field `header`"},
        {"[{}]", block, "missing field `version`"},
        {cat("[1,\"", kHashA, "\",\"", kHashA, "\"]"), header,
         "invalid length 3, expected struct BlockHeader with 6 elements"},
        {"[[]]", block, "invalid length 0, expected struct BlockHeader with 6 elements"},
        {"[1]", block, "invalid type: integer `1`, expected struct BlockHeader"},
        {hdr7, header, "invalid length 7, expected 6 elements in sequence"},
        {"\"x\"", block, "invalid type: string \"x\", expected struct Block"},
        {"null", block, "invalid type: null, expected struct Block"},
        {outpoint_json(kHashA.substr(0, 62), "1"), outpoint, "expected 32-byte hash"},
        {outpoint_json(kHashA.substr(0, 63), "1"), outpoint, "Odd number of digits"},
        {outpoint_json("zz" + kHashA.substr(2), "1"), outpoint, "Invalid character 'z' at position 0"},
        {cat("{\"txid\":5,\"vout\":1}"), outpoint, "invalid type: integer `5`, expected a string"},
        {outpoint_json(kHashA, "4294967296"), outpoint, "invalid value: integer `4294967296`, expected u32"},
        {outpoint_json(kHashA, "-1"), outpoint, "invalid value: integer `-1`, expected u32"},
        {outpoint_json(kHashA, "1.0"), outpoint, "invalid type: floating point `1.0`, expected u32"},
        {outpoint_json(kHashA, "1e3"), outpoint, "invalid type: floating point `1e3`, expected u32"},
        {outpoint_json(kHashA, "\"5\""), outpoint, "invalid type: string \"5\", expected u32"},
        {outpoint_json(kHashA, "true"), outpoint, "invalid type: boolean `true`, expected u32"},
        {outpoint_json(kHashA, "null"), outpoint, "invalid type: null, expected u32"},
        {outpoint_json(kHashA, "[]"), outpoint, "invalid type: sequence, expected u32"},
        {"{\"value\":18446744073709551616,\"script_pubkey\":[]}", txout,
         "invalid value: integer `18446744073709551616`, expected u64"},
        {"{\"value\":1,\"script_pubkey\":[256]}", txout, "invalid value: integer `256`, expected u8"},
        {"{\"value\":1,\"script_pubkey\":[\"1\"]}", txout, "invalid type: string \"1\", expected u8"},
        {"{\"value\":1,\"script_pubkey\":[[1]]}", txout, "invalid type: sequence, expected u8"},
        {"{\"value\":1,\"script_pubkey\":{}}", txout, "invalid type: map, expected a sequence"},
        {"{\"tx_out\":{\"value\":1,\"script_pubkey\":[]},\"height\":1,\"is_coinbase\":1}", coin,
         "invalid type: integer `1`, expected a boolean"},
        {"{\"version\":1,\"inputs\":{},\"outputs\":[],\"locktime\":0}", tx, "invalid type: map, expected a sequence"},
        {"{\"version\":1,\"inputs\":[],\"outputs\":[],\"locktime\":0,\"version\":2}", tx, "duplicate field `version`"},
        // A lone trailing surrogate would otherwise read as bytes that are not UTF-8.
        {cat("{\"height\":1,\"hash\":\"a\\udc00\",\"header\":", hdr6, "}"), indexed,
         "lone leading surrogate in hex escape"},
        {cat("{\"height\":1,\"hash\":\"\\ud800\",\"header\":", hdr6, "}"), indexed,
         "lone leading surrogate in hex escape"},
        // Strings are checked as UTF-8 wherever a byte is not ASCII, and a
        // raw control character fails in either kind of text.
        {cat("{\"height\":1,\"hash\":\"h\xc3\xa9\",\"header\":", hdr6, "}"), indexed, "ok"},
        {cat("{\"height\":1,\"hash\":\"ok\",\"header\":", hdr6, ",\"x\":\"\xff\"}"), indexed,
         "invalid unicode code point or control character in string"},
        {cat("{\"height\":1,\"hash\":\"\xc3\",\"header\":", hdr6, "}"), indexed,
         "invalid unicode code point or control character in string"},
        {cat("{\"height\":1,\"hash\":\"\x01\",\"header\":", hdr6, "}"), indexed, "invalid escape"},
        {cat("{\"height\":1,\"hash\":\"\xc3\xa9\x01\",\"header\":", hdr6, "}"), indexed, "invalid escape"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(JsonRead, FileTextNamesThePlace) {
    const std::string dup = cat("{\n  \"txid\": \"", kHashA, "\",\n  \"vout\": 1,\n  \"vout\": 2\n}");
    EXPECT_EQ(read_json<OutPoint>(dup).error().message(), "duplicate field `vout` at line 4 column 8");
    const std::string hdr7 = cat("[1,\"", kHashA, "\",\"", kHashA, "\",1,2,3,4]");
    EXPECT_TRUE(read_json<BlockHeader>(hdr7).error().message().starts_with("trailing characters at line 1 column"));
    EXPECT_EQ(read_json<OutPoint>("{\n  \"txid\": x").error().message(), "expected value at line 2 column 11");
    EXPECT_EQ(read_json<OutPoint>("{\"txid\":").error().message(), "EOF while parsing a value at line 1 column 8");
    EXPECT_EQ(read_json<OutPoint>(outpoint_json(kHashA, "1") + " x").error().message(),
              "trailing characters at line 1 column 86");
    EXPECT_TRUE(read_json<OutPoint>(outpoint_json(kHashA, "1") + std::string(1, '\0') + "x")
                    .error().message().starts_with("trailing characters"));
    EXPECT_TRUE(read_json<OutPoint>(outpoint_json(kHashA, "1") + " \n\t"));
    EXPECT_TRUE(read_json<OutPoint>("").error().message().starts_with("EOF while parsing a value"));
}

TEST(JsonRead, OptionalAndRawFields) {
    const auto a = read_json<JsonProbe>("{\"payload\": {\"k\": [1, \"]\"]} ,\"small\":255}");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->index, std::nullopt);
    EXPECT_EQ(a->payload.text, "{\"k\": [1, \"]\"]}");
    const auto b = read_json<JsonProbe>("[null, \"s\\\"t\", 0]");
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->payload.text, "\"s\\\"t\"");
    const auto c = read_json<JsonProbe>("{\"index\":9,\"payload\":-1.5e3,\"small\":1}");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->index, 9u);
    EXPECT_EQ(c->payload.text, "-1.5e3");
    EXPECT_EQ(to_json(*c, JsonStyle::compact), "{\"index\":9,\"payload\":-1.5e3,\"small\":1}");
    EXPECT_EQ(to_json(*a, JsonStyle::compact), "{\"index\":null,\"payload\":{\"k\": [1, \"]\"]},\"small\":255}");
    EXPECT_EQ(read_json<JsonProbe>("{\"payload\":1}", JsonOrigin::message).error().message(), "missing field `small`");
}

// The fast reader of file text reads the layout vove writes and declines the
// rest, and whatever it reads, the strict reader reads alike.
template <class T>
void expect_fast_read(std::string_view text, bool reads, std::size_t enclosing_frames = 0) {
    SCOPED_TRACE(std::string(text.substr(0, 200)));
    const auto fast = read_json_fast<T>(text, enclosing_frames);
    EXPECT_EQ(fast.has_value(), reads);
    if (!fast) return;
    const auto strict = read_json<T>(text, JsonOrigin::file, enclosing_frames);
    ASSERT_TRUE(strict) << strict.error().message();
    EXPECT_EQ(*fast, *strict);
}

TEST(JsonFastRead, ReadsTheWrittenLayoutAndDeclinesTheTraps) {
    const Block block = sample_block();
    expect_fast_read<Block>(to_json(block, JsonStyle::pretty), true);
    expect_fast_read<Block>(to_json(block, JsonStyle::compact), true);
    expect_fast_read<std::vector<Block>>(to_json(std::vector<Block>{block, block}, JsonStyle::pretty), true);
    expect_fast_read<std::vector<Block>>("[]", true);

    const std::string hash = cat("\"", kHashA, "\"");
    const std::string upper = [&] {
        std::string u = kHashA;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return cat("\"  ", u, " \"");
    }();
    const std::string header_fields = cat("\"version\":1,\"prev_block_hash\":", hash, ",\"merkle_root\":", hash,
                                          ",\"time\":2,\"bits\":3,");
    struct Case {
        std::string text;
        bool reads;
    };
    const std::vector<Case> outpoints = {
        {outpoint_json(kHashA, "4294967295"), true},
        {cat("{\"vout\":1,\"txid\":", hash, "}"), true},        // keys in any order
        {cat(" \n{\"txid\":", upper, ",\"vout\":1}\r\n\t"), true},  // hash text trimmed, either case
        {outpoint_json(kHashA, "-0"), false},                  // the strict reader takes it as 0
        {outpoint_json(kHashA, "01"), false},
        {outpoint_json(kHashA, "4294967296"), false},
        {outpoint_json(kHashA, "1.0"), false},
        {outpoint_json(kHashA, "1e0"), false},
        {outpoint_json(kHashA, "\"1\""), false},
        {outpoint_json(kHashA, "null"), false},
        {outpoint_json(kHashA, "[1]"), false},
        {outpoint_json(kHashA.substr(2), "1"), false},
        {cat("{\"txid\":\"\\u0030", kHashA.substr(1), "\",\"vout\":1}"), false},  // an escape in a value
        {cat("{\"t\\u0078id\":", hash, ",\"vout\":1}"), false},                    // an escape in a key
        {cat("{\"txid\":", hash, ",\"vout\":1,\"vout\":2}"), false},               // a field twice
        {cat("{\"txid\":", hash, "}"), false},                                      // a field missing
        {cat("{\"txid\":", hash, ",\"vout\":1,\"x\":[]}"), false},                  // a key of no field
        {cat("{\"x\":\"\\udc00\",\"txid\":", hash, ",\"vout\":1}"), false},         // a lone surrogate, skipped
        {cat("{\"x\":\"\\q\",\"txid\":", hash, ",\"vout\":1}"), false},             // a bad escape, skipped
        {cat("{\"x\":tru,\"txid\":", hash, ",\"vout\":1}"), false},                 // a bad literal, skipped
        {cat("{\"x\":[1 2],\"txid\":", hash, ",\"vout\":1}"), false},               // no comma, skipped
        {cat("[", hash, ",1]"), false},                                             // the array form
        {outpoint_json(kHashA, "1") + " x", false},
        {outpoint_json(kHashA, "1") + "}", false},
        {outpoint_json(kHashA, "1") + "]", false},
        {outpoint_json(kHashA, "1") + ",0]", false},
        {outpoint_json(kHashA, "1") + " {}", false},
        {outpoint_json(kHashA, "1") + std::string(1, '\0'), false},
        {outpoint_json(kHashA, "1").substr(0, 20), false},
        {"", false},
        {"{", false},
    };
    for (const Case& c : outpoints) expect_fast_read<OutPoint>(c.text, c.reads);

    const std::vector<Case> headers = {
        {cat("{\"height\":1,\"hash\":\"xyz\",\"header\":{", header_fields, "\"nonce\":4}}"), true},
        {cat("{\"height\":1,\"hash\":\"z\xc3\xa9\",\"header\":{", header_fields, "\"nonce\":4}}"), true},
        {cat("{\"height\":1,\"hash\":\"\xc3\",\"header\":{", header_fields, "\"nonce\":4}}"), false},  // not UTF-8
        {cat("{\"height\":1,\"hash\":\"\xed\xb0\x80\",\"header\":{", header_fields, "\"nonce\":4}}"), false},
        {cat("{\"height\":1,\"hash\":\"a\tb\",\"header\":{", header_fields, "\"nonce\":4}}"), false},
        {cat("{\"height\":1,\"hash\":\"\\ud83d\\ude00\",\"header\":{", header_fields, "\"nonce\":4}}"), false},
        {cat("{\"height\":1,\"hash\":\"\\udc00\",\"header\":{", header_fields, "\"nonce\":4}}"), false},
        {cat("{\"height\":1,\"hash\":\"xyz\",\"header\":[1,", hash, ",", hash, ",2,3,4]}"), false},
        {cat("{\"height\":1,\"hash\":\"xyz\",\"header\":{", header_fields, "\"nonce\":4]}"), false},
    };
    for (const Case& c : headers) expect_fast_read<IndexedHeader>(c.text, c.reads);

    const std::vector<Case> outputs = {
        {"{\"value\":18446744073709551615,\"script_pubkey\":[0,255,\n 7 ]}", true},
        {"{\"value\":18446744073709551616,\"script_pubkey\":[]}", false},
        {"{\"value\":1,\"script_pubkey\":[256]}", false},
        {"{\"value\":1,\"script_pubkey\":[-0]}", false},  // the strict reader takes it as 0
        {"{\"value\":1,\"script_pubkey\":[00]}", false},
        {"{\"value\":1,\"script_pubkey\":[1.5]}", false},
        {"{\"value\":1,\"script_pubkey\":[\"1\"]}", false},
        {"{\"value\":1,\"script_pubkey\":[1,]}", false},
        {"{\"value\":1,\"script_pubkey\":{}}", false},
        {"{\"value\":1,\"script_pubkey\":[1}}", false},
    };
    for (const Case& c : outputs) expect_fast_read<TxOut>(c.text, c.reads);
}

TEST(JsonFastRead, KeepsTheDepthLimitOfAPiece) {
    // An output opens two levels (itself and its script); cut from a text,
    // the levels around it count as they do for the strict reader.
    const std::string out = "{\"value\":1,\"script_pubkey\":[]}";
    expect_fast_read<TxOut>(out, true, 125);
    expect_fast_read<TxOut>(out, false, 126);
    EXPECT_TRUE(read_json<TxOut>(out, JsonOrigin::file, 126).error().message().starts_with("recursion limit exceeded"));
    // What it declines, read_json_file_text leaves to the strict reader,
    // error and place included.
    EXPECT_EQ(read_json_file_text<TxOut>(out, 126).error().message(),
              read_json<TxOut>(out, JsonOrigin::file, 126).error().message());
    EXPECT_EQ(read_json_file_text<OutPoint>(outpoint_json(kHashA, "-0"))->vout, 0u);
}

TEST(JsonFastRead, LeavesAPieceOfMoreThan256KibToTheStrictReader) {
    // Past its kept room the fast reader would need fresh memory, which costs
    // more than the strict reader's whole read: the piece is declined at once
    // and read_json_file_text hands back the strict reader's record.
    const auto text_of = [](std::size_t blocks) {
        return to_json(std::vector<Block>(blocks, sample_block()), JsonStyle::pretty);
    };
    const std::size_t blocks = (std::size_t{256} << 10) / text_of(1).size() + 1;
    const std::string text = text_of(blocks);
    ASSERT_GT(text.size(), std::size_t{256} << 10);
    expect_fast_read<std::vector<Block>>(text_of(blocks / 2), true);
    expect_fast_read<std::vector<Block>>(text, false);
    const auto read = read_json_file_text<std::vector<Block>>(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), blocks);
    EXPECT_EQ(*read, *read_json<std::vector<Block>>(text));
}

// Lists of lists to any depth, described by hand: the reader's own limit,
// not the schema, must stop them.
struct Tree {
    std::vector<Tree> kids;
};

void* tree_emplace(void* target) {
    auto& kids = static_cast<Tree*>(target)->kids;
    kids.emplace_back();
    return &kids.back();
}

Status read_tree(std::string_view text, std::size_t enclosing_frames = 0) {
    static const JsonValueOps ops = [] {
        JsonValueOps o;
        o.shape = JsonValueOps::Shape::sequence;
        o.expected = "a sequence";
        o.emplace = &tree_emplace;
        o.inner = &ops;
        return o;
    }();
    Tree tree;
    return detail::read_json_erased(text, JsonOrigin::message, &tree, ops, enclosing_frames);
}

TEST(JsonRead, DepthLimitAndHostileNesting) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_tree(nested(127)));
    EXPECT_EQ(read_tree(nested(128)).error().message(), "recursion limit exceeded");
    // Read as a part cut from a larger text, the levels holding it count too.
    EXPECT_TRUE(read_tree(nested(125), 2));
    EXPECT_EQ(read_tree(nested(126), 2).error().message(), "recursion limit exceeded");

    // A million levels: refused where a record is expected, scanned without
    // recursion where the value is skipped, and a syntax error when unclosed.
    constexpr int kDeep = 1'000'000;
    const std::string deep = nested(kDeep);
    EXPECT_EQ(read_json<std::vector<Block>>(deep).error().message(),
              "invalid type: sequence, expected u32 at line 1 column 4");
    const auto skipped = read_json<OutPoint>(cat("{\"x\":", deep, ",\"txid\":\"", kHashA, "\",\"vout\":0}"));
    EXPECT_TRUE(skipped) << skipped.error().message();
    EXPECT_TRUE(read_json<OutPoint>("{\"x\":" + std::string(kDeep, '[')).error().message().starts_with(
        "EOF while parsing"));
    std::string objects;
    for (int i = 0; i < kDeep; ++i) objects += "{\"a\":";
    EXPECT_TRUE(read_json<OutPoint>("{\"x\":" + objects).error().message().starts_with(
        "EOF while parsing a value"));
}

}  // namespace
}  // namespace vove
