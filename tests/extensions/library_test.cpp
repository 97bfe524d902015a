#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "extensions/fee_rules.h"
#include "extensions/library_state.h"
#include "ledger/address.h"
#include "ledger/encoding.h"

namespace vove {
namespace {

Config library_config() {
    Config config;
    config.network.address_prefix = "rzav";
    auto& lib = config.library;
    lib.enabled = true;
    lib.activation_height = 5;
    lib.marker_output_atoms = 1;
    lib.base_post_fee_atoms = 10000;
    lib.byte_fee_atoms = 100;
    lib.max_title_bytes = 8;
    lib.max_category_bytes = 8;
    lib.max_page_bytes = 4;
    lib.max_pages_per_post = 3;
    lib.max_comment_bytes = 6;
    lib.max_comment_depth = 2;
    return config;
}

Address address_of(std::uint8_t seed) {
    Hash20 hash{};
    hash[0] = seed;
    return Address{"rzav", hash};
}
std::string addr(std::uint8_t seed) { return format_address(address_of(seed)); }
std::string hex(std::string_view text) {
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
std::optional<LibraryAction> parse(const std::string& text, const Config& config) {
    return parse_library_marker(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), config);
}

std::string page(std::uint8_t author, int index, int total, std::string_view text,
                 std::string_view title = "T") {
    return cat("LIB1|post|v1|", addr(author), "|", hex(title), "|", hex("c"), "|", index, "|",
               total, "|", hex(text));
}

const std::string kId(64, 'a');

TEST(LibraryMarker, FieldForms) {
    const Config config = library_config();
    const std::string a = addr(1);
    auto vote = parse(cat("LIB1|vote|v1| POST |", std::string(64, 'A'), "|", a, "|up"), config);
    ASSERT_TRUE(vote);
    EXPECT_EQ(std::get<LibraryVoteAction>(*vote), (LibraryVoteAction{"post", kId, a, true}));

    // Two spellings of one author give one canonical text.
    std::string upper = a;
    for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    auto del = parse(cat("LIB1|delete|v1|comment|", kId, "| ", upper, " "), config);
    ASSERT_TRUE(del);
    EXPECT_EQ(std::get<LibraryDeleteAction>(*del).author, a);

    auto post = parse(cat("LIB1|post|v1|", a, "|4869|", "|+0|1|"), config);
    ASSERT_TRUE(post);
    EXPECT_EQ(std::get<LibraryPostPage>(*post), (LibraryPostPage{a, "Hi", "", "", 0, 1}));

    const auto comment = parse(cat("LIB1|comment|v1|", kId, "|-|", a, "|6869"), config);
    ASSERT_TRUE(comment);
    EXPECT_EQ(std::get<LibraryCommentAction>(*comment).parent, std::nullopt);

    // An edit body may be a whole post (3 pages of 4) for a post, a comment's 6 bytes otherwise.
    const std::string body12 = hex("abcdefghijkl");
    EXPECT_TRUE(parse(cat("LIB1|edit|v1|post|", kId, "|", a, "|||", body12), config));
    EXPECT_FALSE(parse(cat("LIB1|edit|v1|comment|", kId, "|", a, "|||", body12), config));

    const std::vector<std::string> ordinary = {
        cat("LIB1|Vote|v1|post|", kId, "|", a, "|up"),
        cat("lib1|vote|v1|post|", kId, "|", a, "|up"),
        cat("LIB1|vote|V1|post|", kId, "|", a, "|up"),
        cat("LIB1|vote|v1|post|", kId, "|", a, "|Up"),
        cat("LIB1|vote|v1|thread|", kId, "|", a, "|up"),
        cat("LIB1|vote|v1|post|", kId, "|", a, "|up|"),
        cat("LIB1|comment|v1|", kId, "| -|", a, "|6869"),  // only the exact "-" means no parent
        cat("LIB1|post|v1|", a, "|4869||0| 1|"),           // numbers are not trimmed
        cat("LIB1|post|v1|", a, "|486||0|1|"),             // odd hex
        cat("LIB1|post|v1|", a, "|ff||0|1|"),              // not UTF-8
        cat("LIB1|post|v1|", a, "|", hex("123456789"), "||0|1|"),  // title over 8 bytes
        cat("LIB1|delete|v1|post|", kId.substr(1), "|", a),
    };
    for (const auto& text : ordinary) EXPECT_FALSE(parse(text, config)) << text;

    EXPECT_EQ(parse_library_target_kind("  ").error().display(), "Library target kind must be post or comment");
    EXPECT_EQ(parse_library_id("xyz", "target").error().display(), "invalid Library target id");
}

// Every spelling the parser accepts reads as the address written back.
TEST(LibraryMarker, AuthorsReadAsTheirWrittenForm) {
    const Config config = library_config();
    const std::string a = addr(7);
    std::string upper = a;
    for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    std::string one_digit = a;
    const auto letter = one_digit.find_first_of("abcdef", 5);
    ASSERT_NE(letter, std::string::npos);
    one_digit[letter] = static_cast<char>(std::toupper(one_digit[letter]));
    for (const std::string& spelling : {a, upper, one_digit, cat("\t", a), cat(a, " "), cat(" ", upper, "\t")}) {
        auto vote = parse(cat("LIB1|vote|v1|post|", kId, "|", spelling, "|up"), config);
        ASSERT_TRUE(vote) << spelling;
        EXPECT_EQ(std::get<LibraryVoteAction>(*vote).voter, a) << spelling;
    }
    std::string bad_checksum = a;
    bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
    EXPECT_FALSE(parse(cat("LIB1|vote|v1|post|", kId, "|", bad_checksum, "|up"), config));
}

// A record with a piece too many, or many too many, has no form.
TEST(LibraryMarker, PiecesBeyondEveryFormAreRefused) {
    const Config config = library_config();
    std::string post = page(1, 0, 1, "ab");
    ASSERT_TRUE(parse(post, config));
    for (int extra = 1; extra <= 4; ++extra) {
        post += "|";
        EXPECT_FALSE(parse(post, config)) << post;
    }
    EXPECT_FALSE(parse("LIB1|vote", config));
    EXPECT_FALSE(parse("LIB1", config));
}

// Coins paying addresses 1..4, and a fold with a post P (by 1) holding a
// comment C0 (depth 0) and C1 (depth 2, the deepest allowed), another post Q with comment
// QC, and a deleted post D.
class LibraryRules : public ::testing::Test {
protected:
    LibraryRules() {
        for (std::uint8_t seed = 1; seed <= 4; ++seed) {
            OutPoint op{};
            op.txid[0] = seed;
            utxos.emplace(op, CoinRecord{TxOut{1000, build_p2pkh_script(address_of(seed))}, 1, false});
        }
        const auto add_post = [&](const std::string& id, bool deleted) {
            LibraryPost post;
            post.id = id;
            post.author = addr(1);
            post.deleted = deleted;
            fold.posts.emplace(id, post);
        };
        const auto add_comment = [&](const std::string& id, const std::string& post, std::uint64_t depth) {
            LibraryComment comment;
            comment.id = id;
            comment.post_id = post;
            comment.author = addr(2);
            comment.depth = depth;
            fold.comments.emplace(id, comment);
        };
        add_post(P, false);
        add_post(Q, false);
        add_post(D, true);
        add_comment(C0, P, 0);
        add_comment(C1, P, 2);
        add_comment(QC, Q, 0);
    }

    Transaction tx_with(const std::vector<std::string>& records, std::uint8_t spender,
                        std::uint64_t atoms = 1) {
        Transaction tx;
        tx.version = 1;
        TxIn in;
        in.previous_output.txid[0] = spender;
        tx.inputs.push_back(in);
        for (const auto& r : records) tx.outputs.push_back(TxOut{atoms, Bytes(r.begin(), r.end())});
        return tx;
    }

    std::string validate(const Transaction& tx, std::uint32_t height = 10) {
        const auto entries = collect_library_actions(tx.outputs, config);
        const LibraryWork work(fold);
        const auto result = validate_library_tx(tx, entries, work, UtxoMapView(utxos), height, config);
        return result ? "" : result.error().display();
    }

    Config config = library_config();
    UtxoMap utxos;
    LibraryFold fold;
    const std::string P = std::string(64, '1'), Q = std::string(64, '2'), D = std::string(64, '3');
    const std::string C0 = std::string(64, '4'), C1 = std::string(64, '5'), QC = std::string(64, '6');
};

TEST_F(LibraryRules, OneRowPerMessage) {
    const auto comment = [&](const std::string& post, const std::string& parent, std::uint8_t author) {
        return cat("LIB1|comment|v1|", post, "|", parent, "|", addr(author), "|6869");
    };
    const auto vote = [&](const std::string& kind, const std::string& id, std::uint8_t voter) {
        return cat("LIB1|vote|v1|", kind, "|", id, "|", addr(voter), "|down");
    };
    const auto edit = [&](const std::string& kind, const std::string& id, std::uint8_t author) {
        return cat("LIB1|edit|v1|", kind, "|", id, "|", addr(author), "|||6869");
    };
    struct Row {
        std::vector<std::string> records;
        std::uint8_t spender;
        std::string error;
    };
    const std::vector<Row> rows = {
        {{page(1, 0, 1, "hi")}, 1, ""},
        {{page(1, 0, 4, "hi")}, 1, "Library post page count out of range"},
        {{page(1, 1, 1, "hi")}, 1, "Library post page index out of range"},
        {{page(1, 0, 1, "hi")}, 2, "Library post author must sign/spend from author address"},
        {{page(1, 2, 3, "c"), page(1, 0, 3, "a"), page(1, 1, 3, "b")}, 1, ""},
        {{page(1, 0, 3, "a"), page(1, 0, 3, "a"), page(1, 1, 3, "b")}, 1, "duplicate Library post page"},
        {{page(1, 0, 3, "a"), page(1, 1, 3, "b")}, 1, "Library post tx must include every page exactly once"},
        {{page(1, 0, 2, "a"), page(1, 1, 2, "b", "U")}, 1, "Library post pages must share author/title/category"},
        {{page(1, 0, 2, "a"), page(1, 1, 3, "b")}, 1, "Library post pages must share page_total"},
        {{page(1, 0, 1, "a"), vote("post", P, 1)}, 1, "Library post tx cannot mix actions"},
        {{vote("post", P, 1), page(1, 0, 1, "a")}, 1, "Library non-post tx must contain exactly one action"},
        {{vote("post", P, 1), vote("post", Q, 1)}, 1, "Library non-post tx must contain exactly one action"},
        {{comment(P, "-", 3)}, 3, ""},
        {{comment(D, "-", 3)}, 3, "Library comment target post not found"},
        {{comment(P, std::string(64, '9'), 3)}, 3, "Library parent comment not found"},
        {{comment(P, QC, 3)}, 3, "Library parent comment belongs to a different post"},
        {{comment(P, C0, 3)}, 3, ""},  // depth 1
        {{comment(P, C1, 3)}, 3, "Library comment nesting exceeds 2"},
        {{comment(P, "-", 3)}, 4, "Library comment author must sign/spend from author address"},
        {{vote("post", D, 2)}, 2, "Library vote target post not found"},
        {{vote("comment", P, 2)}, 2, "Library vote target comment not found"},
        {{vote("comment", C0, 2)}, 3, "Library vote author must sign/spend from author address"},
        {{edit("post", D, 1)}, 1, "Library edit/delete target not found"},
        {{edit("post", P, 2)}, 2, "Library edit/delete author mismatch"},
        {{edit("comment", C0, 2)}, 1, "Library edit/delete author must sign/spend from author address"},
        {{cat("LIB1|delete|v1|post|", P, "|", addr(1))}, 1, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(validate(tx_with(row.records, row.spender)), row.error) << row.records.front();

    EXPECT_EQ(validate(tx_with({vote("post", P, 1)}, 1, 2)), "Library marker output must be exactly 1 atom(s)");
    EXPECT_EQ(validate(tx_with({vote("post", P, 1)}, 1), 4), "Library activates at block #5");
    Transaction coinbase = tx_with({vote("post", P, 1)}, 1);
    coinbase.inputs[0].previous_output = OutPoint::null();
    EXPECT_EQ(validate(coinbase), "coinbase cannot contain Library actions");
    config.library.enabled = false;
    EXPECT_EQ(validate(tx_with({vote("post", P, 1)}, 1)), "Library activates at block #5");
}

TEST_F(LibraryRules, ApplyingAndReading) {
    LibraryWork work(fold);
    const auto apply = [&](const std::string& id, std::uint32_t height,
                           const std::vector<std::string>& records) {
        const auto entries = collect_library_actions(tx_with(records, 1).outputs, config);
        for (const auto& e : entries)
            if (const auto* v = std::get_if<LibraryVoteAction>(&e.action)) work.set_vote(*v);
        return apply_library_actions(work, id, height, 1000 + height, entries, config);
    };
    const std::string N = std::string(64, '7'), M = std::string(64, '8');
    ASSERT_TRUE(apply(N, 20, {page(1, 2, 3, "c"), page(1, 0, 3, "a"), page(1, 1, 3, "b")}));
    ASSERT_TRUE(apply(M, 20, {page(1, 0, 1, "m")}));
    ASSERT_TRUE(apply(std::string(64, 'b'), 21, {cat("LIB1|vote|v1|post|", N, "|", addr(2), "|up")}));
    ASSERT_TRUE(apply(std::string(64, 'c'), 22, {cat("LIB1|vote|v1|post|", N, "|", addr(2), "|down")}));
    ASSERT_TRUE(apply(std::string(64, 'd'), 22, {cat("LIB1|vote|v1|post|", N, "|", addr(3), "|down")}));
    ASSERT_TRUE(apply(std::string(64, 'e'), 23,
                      {cat("LIB1|edit|v1|comment|", C0, "|", addr(2), "|", hex("T"), "|", hex("c"), "|", hex("new"))}));
    ASSERT_TRUE(apply(std::string(64, 'f'), 24, {cat("LIB1|delete|v1|comment|", C1, "|", addr(2))}));
    ASSERT_TRUE(apply(std::string(63, 'f') + "0", 25, {cat("LIB1|delete|v1|post|", N, "|", addr(1))}));
    // Replay trusts the block: a reply to a parent that is gone gets depth 1.
    const std::string R = std::string(64, '0');
    ASSERT_TRUE(apply(R, 26, {cat("LIB1|comment|v1|", P, "|", C1, "|", addr(1), "|")}));
    EXPECT_EQ(work.comment(R)->depth, 1u);
    std::move(work).commit(fold);

    const LibraryState state = library_state_of(fold).value();
    ASSERT_EQ(state.posts.size(), 5u);
    EXPECT_EQ(state.posts[0].id, M);  // height 20, the larger id first
    EXPECT_EQ(state.posts[1].id, N);
    EXPECT_EQ(state.posts[1].body, "abc");  // pages joined in index order
    EXPECT_TRUE(state.posts[1].deleted);
    EXPECT_EQ(state.posts[1].upvotes, 0u);  // one vote per voter, the latest; deleted posts keep them
    EXPECT_EQ(state.posts[1].downvotes, 2u);
    const auto& p = *std::ranges::find(state.posts, P, &LibraryPost::id);
    EXPECT_EQ(p.comment_count, 2u);  // C0 and R; C1 was deleted
    const auto& c0 = *std::ranges::find(state.comments, C0, &LibraryComment::id);
    EXPECT_EQ(c0.body, "new");
    EXPECT_EQ(c0.edited_height, 23u);
    EXPECT_EQ(live_post_count(fold), 3u);  // P, Q, M
}

TEST(LibraryFee, PostsPayBaseAndBytes) {
    const Config config = library_config();
    const auto outs = [](const std::vector<std::string>& records, std::uint64_t atoms = 1) {
        std::vector<TxOut> out;
        for (const auto& r : records) out.push_back(TxOut{atoms, Bytes(r.begin(), r.end())});
        return out;
    };
    // Title "T" and category "c" once, then every page.
    EXPECT_EQ(library_fee(config, outs({page(1, 0, 2, "abcd"), page(1, 1, 2, "e")}), 10).value(),
              10000u + 100u * (1 + 1 + 4 + 1));
    EXPECT_EQ(library_fee(config, outs({cat("LIB1|delete|v1|post|", kId, "|", addr(1))}), 10).value(), 0u);
    EXPECT_EQ(library_fee(config, outs({"plain"}), 1).value(), 0u);
    EXPECT_EQ(library_fee(config, outs({page(1, 0, 1, "a")}), 4).error().display(), "Library activates at block #5");
    EXPECT_EQ(library_fee(config, outs({page(1, 0, 1, "a")}, 2), 10).error().display(),
              "Library marker output must be exactly 1 atom(s)");
    Config pricey = config;
    pricey.library.byte_fee_atoms = ~std::uint64_t{0};
    EXPECT_EQ(library_fee(pricey, outs({page(1, 0, 1, "a")}), 10).error().display(), "Library byte fee overflow");

    EXPECT_EQ(library_post_fee(10000, 100, 2, 4, 11).value(), 11700u);
    EXPECT_EQ(library_post_fee(0, 1, ~std::uint64_t{0}, 1, 0).error().display(), "Library price overflow");
    EXPECT_EQ(library_post_fee(0, 2, ~std::uint64_t{0} / 2 + 1, 0, 0).error().display(), "Library byte fee overflow");
    EXPECT_EQ(library_post_fee(~std::uint64_t{0}, 1, 1, 0, 0).error().display(), "Library post fee overflow");
}

}  // namespace
}  // namespace vove
