#pragma once
// The explorer's HTTP/1.1 surface, pure: reading one request line, the
// query and path decoding, paging parameters and the bytes of a response.
// No socket here; server.h feeds received bytes in and sends what comes out.
//
// Only the request line is ever looked at: headers and bodies are not part
// of this read-only API, so nothing waits for or parses them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vove {

using QueryParams = std::map<std::string, std::string>;

struct HttpRequest {
    std::string method;  // first token of the request line, "" for an empty line
    std::string target;  // second token, "/" when absent
    std::string path;    // target before the first "?", trailing "/" removed, not decoded
    QueryParams query;   // decoded keys and values; a later duplicate wins
    bool operator==(const HttpRequest&) const = default;
};

// The request line of the received bytes: text up to the first line feed
// (without it and without one carriage return before it), all of it when
// there is none. Invalid UTF-8 becomes U+FFFD.
std::string request_line(std::string_view received);

// Parses the request line of the received bytes (method, target, path and
// query). Never fails: what a client sends is served or refused by method.
HttpRequest parse_http_request(std::string_view received);

// Whether the received bytes hold a whole GET head (up to the empty line
// that ends it), so that no further byte of this request is to come.
bool complete_get_head(std::string_view received);

// URL-component decoding, for query keys and values and path remainders
// alike: "%XY" with two hex digits is that byte, any other "%" is kept, "+"
// is a space; the result is made valid UTF-8.
std::string percent_decode(std::string_view bytes);

// Parses a query text (after the "?"): pieces split at "&", empty pieces
// skipped, key and value split at the first "=", each percent-decoded after
// splitting.
QueryParams parse_query(std::string_view query);

struct Paging {
    std::uint64_t limit = 25;
    std::uint64_t offset = 0;
    bool operator==(const Paging&) const = default;
};

// "limit": 25 when absent or not an unsigned number, else clamped to 1..100;
// "offset": 0 when absent or not an unsigned number, else as given.
Paging parse_limit_offset(const QueryParams& query);

// The reason text of a status code ("OK" for codes the server never sends).
std::string_view http_reason(std::uint16_t status);

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// One complete response: the fixed head (status line and eight header lines,
// "Connection: close" last), an empty line, then the body.
std::string format_http_response(std::uint16_t status, std::string_view content_type,
                                 std::string_view body);

// Pretty JSON (two-space indent, keys in byte order, no trailing newline).
// Never throws: text that is not valid UTF-8 is written with U+FFFD.
std::string render_json(const nlohmann::json& value);

// A JSON response: the rendered value with the JSON content type.
std::string json_http_response(std::uint16_t status, const nlohmann::json& value);

// {"error": message} with status 400 (or 405 for a refused method).
std::string error_http_response(std::uint16_t status, std::string_view message);

}  // namespace vove
