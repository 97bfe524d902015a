// The explorer's request parser: whatever bytes a client sends. The parsed
// request must be valid UTF-8 throughout, its path a prefix of its target
// with no trailing "/", and paging always inside its bounds.

#include "driver.h"
#include "explorer/http.h"
#include "util/text.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    const HttpRequest r = parse_http_request(input);
    check(to_valid_utf8(r.method) == r.method && to_valid_utf8(r.target) == r.target,
          "request tokens are not valid UTF-8");
    check(!r.target.empty(), "empty target");
    check(r.target.starts_with(r.path), "path is not a prefix of the target");
    check(!r.path.ends_with('/'), "path keeps a trailing slash");
    check(r.method.find('\n') == std::string::npos && r.target.find('\n') == std::string::npos,
          "a token crosses the first line");
    for (const auto& [key, value] : r.query)
        check(to_valid_utf8(key) == key && to_valid_utf8(value) == value, "query not valid UTF-8");
    const Paging p = parse_limit_offset(r.query);
    check(p.limit >= 1 && p.limit <= 100, "limit out of 1..100");
    const std::string decoded = percent_decode(input);
    check(decoded.size() <= input.size() * 3, "percent_decode grew beyond U+FFFD per byte");
    if (r.method == "GET") accepted();
}

}  // namespace vove::fuzz
