#include "explorer/http.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vove {
namespace {

TEST(HttpRequestTest, RequestLineShapes) {
    struct Case {
        std::string received;
        std::string method, target, path;
    };
    const Case cases[] = {
        {"GET", "GET", "/", ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/", ""},
        {" GET  /api/v1\tHTTP/1.1\r\n", "GET", "/api/v1", "/api/v1"},
        {"GET //\n", "GET", "//", ""},
        {"GET /api/v1/health/", "GET", "/api/v1/health/", "/api/v1/health"},
        {"GET /api/v1/block/5/x?y=1/", "GET", "/api/v1/block/5/x?y=1/", "/api/v1/block/5/x"},
        {"GET /a%2F/ HTTP/1.1", "GET", "/a%2F/", "/a%2F"},
        {"head / HTTP/1.1", "head", "/", ""},
        {"", "", "/", ""},
        {"\r\n", "", "/", ""},
        // U+3000 (ideographic space) separates tokens; a lone CR mid-line does too.
        {"GET\xe3\x80\x80/x", "GET", "/x", "/x"},
        {"GET /p\rx HTTP/1.1", "GET", "/p", "/p"},
        // Only the first line counts, even when a later one looks like a request.
        {"OPTIONS /x\nGET /y", "OPTIONS", "/x", "/x"},
        // Invalid UTF-8 in the line is replaced before splitting.
        {"GET /\xff", "GET", "/\xef\xbf\xbd", "/\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const HttpRequest r = parse_http_request(c.received);
        EXPECT_EQ(r.method, c.method) << c.received;
        EXPECT_EQ(r.target, c.target) << c.received;
        EXPECT_EQ(r.path, c.path) << c.received;
    }
}

TEST(HttpRequestTest, QueryParsing) {
    EXPECT_EQ(parse_http_request("GET /x?a&&b=1").query, (QueryParams{{"a", ""}, {"b", "1"}}));
    EXPECT_EQ(parse_http_request("GET /x?x=1=2").query, (QueryParams{{"x", "1=2"}}));
    EXPECT_EQ(parse_http_request("GET /x?q=a?b").query, (QueryParams{{"q", "a?b"}}));
    // Split before decoding: an encoded "&" or "=" is literal.
    EXPECT_EQ(parse_query("k%3Dx=v%26w&%26=1"), (QueryParams{{"k=x", "v&w"}, {"&", "1"}}));
    EXPECT_EQ(parse_query("limit=5&limit=9"), (QueryParams{{"limit", "9"}}));
    EXPECT_TRUE(parse_http_request("GET /x").query.empty());
}

TEST(HttpRequestTest, PercentDecode) {
    const std::pair<std::string, std::string> cases[] = {
        {"%41", "A"},       {"%4", "%4"},         {"%zz", "%zz"},     {"%%41", "%A"},
        {"a+b", "a b"},     {"%FF", "\xef\xbf\xbd"}, {"%2B7", "+7"},  {"abc%2F", "abc/"},
        {"%", "%"},         {"%00", std::string(1, '\0')},            {"%e3%80%80", "\xe3\x80\x80"},
        {"%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},  {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(HttpRequestTest, CompleteGetHead) {
    const std::pair<std::string, bool> cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {" GET /\n\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},  // more headers may follow
        {"GET / HTTP/1.1", false},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},  // a body follows
        {"get / HTTP/1.1\r\n\r\n", false},
        {"\n\nGET / HTTP/1.1\r\n\r\n", false},  // the request line is the empty first line
        {"\r\nGET /\n\n", false},
        {"", false},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(complete_get_head(in), out) << in;
}

TEST(HttpRequestTest, Paging) {
    const std::pair<std::string, Paging> cases[] = {
        {"", {25, 0}},
        {"limit=0", {1, 0}},
        {"limit=101", {100, 0}},
        {"limit=%2B7", {7, 0}},
        {"limit=+7", {25, 0}},  // "+" decodes to a space
        {"limit=-1", {25, 0}},
        {"limit=", {25, 0}},
        {"limit=7x", {25, 0}},
        {"limit=%207", {25, 0}},
        {"limit=18446744073709551616", {25, 0}},
        {"limit=18446744073709551615", {100, 0}},
        {"offset=abc", {25, 0}},
        {"offset=%2B4&limit=3", {3, 4}},
        {"offset=18446744073709551615", {25, 18446744073709551615ull}},
        {"limit=5&limit=9", {9, 0}},
    };
    for (const auto& [query, paging] : cases) EXPECT_EQ(parse_limit_offset(parse_query(query)), paging) << query;
}

TEST(HttpResponseTest, HeadsByteForByte) {
    EXPECT_EQ(format_http_response(204, "application/json", "{}"),
              "HTTP/1.1 204 No Content\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 2\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\n"
              "Connection: close\r\n"
              "\r\n{}");
    const std::string refused = error_http_response(405, "method_not_allowed");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 405 Method Not Allowed\r\n"
                                    "Content-Type: application/json; charset=utf-8\r\n"
                                    "Content-Length: 35\r\n"));
    EXPECT_TRUE(refused.ends_with("\r\n\r\n{\n  \"error\": \"method_not_allowed\"\n}"));
    EXPECT_TRUE(error_http_response(400, "x").starts_with("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(http_reason(404), "Not Found");
    EXPECT_EQ(http_reason(500), "OK");
}

TEST(HttpResponseTest, RenderJsonSortsKeysAndSurvivesBadText) {
    nlohmann::json v = {{"b", 1}, {"a", {1, 2}}, {"c", std::string("x\xff")}};
    EXPECT_EQ(render_json(v), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"c\": \"x\xef\xbf\xbd\"\n}");
    EXPECT_EQ(render_json(nlohmann::json::array()), "[]");
}

}  // namespace
}  // namespace vove
