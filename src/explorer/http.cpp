#include "explorer/http.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vove {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits off the next token of runs of Unicode white space; leading white
// space is skipped. Empty when the text holds no further token.
std::string_view next_token(std::string_view& rest) {
    while (std::size_t n = leading_ws_length(rest)) rest.remove_prefix(n);
    std::size_t end = 0;
    while (end < rest.size() && leading_ws_length(rest.substr(end)) == 0) ++end;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// A paging figure: present and a valid unsigned number, or none.
std::optional<std::uint64_t> query_number(const QueryParams& query, const char* key) {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    auto parsed = parse_unsigned<std::uint64_t>(it->second);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

std::string request_line(std::string_view received) {
    std::string_view line = received.substr(0, received.find('\n'));
    if (line.size() < received.size() && line.ends_with('\r')) line.remove_suffix(1);
    return to_valid_utf8(line);
}

HttpRequest parse_http_request(std::string_view received) {
    const std::string line = request_line(received);
    std::string_view rest = line;
    HttpRequest request;
    request.method = std::string(next_token(rest));
    const std::string_view target = next_token(rest);
    request.target = target.empty() ? "/" : std::string(target);

    const std::string_view full = request.target;
    const std::size_t question = full.find('?');
    std::string_view path = full.substr(0, question);
    while (path.ends_with('/')) path.remove_suffix(1);
    request.path = std::string(path);
    if (question != std::string_view::npos) request.query = parse_query(full.substr(question + 1));
    return request;
}

bool complete_get_head(std::string_view received) {
    if (received.find("\r\n\r\n") == std::string_view::npos && received.find("\n\n") == std::string_view::npos)
        return false;
    // The method is the request line's, as the answer reads it: blank lines
    // before it make the line empty, and that request is refused, not a GET.
    return parse_http_request(received).method == "GET";
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '%' && i + 2 < bytes.size()) {
            const int hi = hex_digit(bytes[i + 1]);
            const int lo = hex_digit(bytes[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c == '+' ? ' ' : c;
    }
    return to_valid_utf8(out);
}

QueryParams parse_query(std::string_view query) {
    QueryParams params;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        params.insert_or_assign(percent_decode(key), percent_decode(value));
    }
    return params;
}

Paging parse_limit_offset(const QueryParams& query) {
    Paging paging;
    if (const auto limit = query_number(query, "limit"))
        paging.limit = std::clamp<std::uint64_t>(*limit, 1, 100);
    if (const auto offset = query_number(query, "offset")) paging.offset = *offset;
    return paging;
}

std::string_view http_reason(std::uint16_t status) {
    switch (status) {
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        default: return "OK";
    }
}

std::string format_http_response(std::uint16_t status, std::string_view content_type,
                                 std::string_view body) {
    std::string out;
    out.reserve(body.size() + 320);
    out += cat("HTTP/1.1 ", status, " ", http_reason(status), "\r\n");
    out += cat("Content-Type: ", content_type, "\r\n");
    out += cat("Content-Length: ", body.size(), "\r\n");
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Access-Control-Allow-Origin: *\r\n"
           "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
           "Access-Control-Allow-Headers: Content-Type\r\n"
           "Connection: close\r\n"
           "\r\n";
    out += body;
    return out;
}

std::string render_json(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_http_response(std::uint16_t status, const nlohmann::json& value) {
    return format_http_response(status, kJsonContentType, render_json(value));
}

std::string error_http_response(std::uint16_t status, std::string_view message) {
    return json_http_response(status, nlohmann::json{{"error", std::string(message)}});
}

}  // namespace vove
