#include "explorer/api.h"

#include "config/config.h"
#include "explorer/http.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace vove {
namespace {

// The remainder after `prefix`, decoded as a query value is ("+" is a
// space), when the raw path starts with it and something follows.
std::optional<std::string> route_argument(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
    return percent_decode(path.substr(prefix.size()));
}

// Writes the body of a GET to `path` into `w`.
Status route(JsonWriter& w, const Config& config, const HttpRequest& request, const ExplorerChain& chain,
             const ExplorerSources& sources) {
    const std::string_view path = request.path;
    if (path.empty() || path == "/api" || path == "/api/v1") return explorer_index(w, config), Status{};
    if (path == "/health" || path == "/api/v1/health") return explorer_health(w, config, chain), Status{};
    if (path == "/api/v1/blocks")
        return explorer_blocks(w, config, chain, parse_limit_offset(request.query)), Status{};
    if (path == "/api/v1/summary")
        return explorer_summary(w, config, chain, sources.peers ? sources.peers() : std::nullopt), Status{};
    if (auto id = route_argument(path, "/api/v1/block/")) return explorer_block(w, config, chain, *id);
    if (auto id = route_argument(path, "/api/v1/tx/")) return explorer_tx(w, config, chain, *id);
    if (auto text = route_argument(path, "/api/v1/address/"))
        return explorer_address(w, config, chain, *text, parse_limit_offset(request.query));
    if (path == "/api/v1/search") {
        const auto q = request.query.find("q");
        return explorer_search(w, config, chain, q == request.query.end() ? "" : trim_ws(q->second));
    }
    if (path == "/api/v1/mempool") return explorer_mempool(w, config, chain), Status{};
    if (path == "/api/v1/pools") {
        w.raw(render_json(VOVE_TRY(explorer_pools(config, chain, parse_limit_offset(request.query)))));
        return {};
    }
    if (path == "/api/v1/zns") return explorer_names(w, config, chain, parse_limit_offset(request.query));
    if (auto id = route_argument(path, "/api/v1/pool/")) {
        w.raw(render_json(VOVE_TRY(explorer_pool(config, chain, *id))));
        return {};
    }
    if (auto name = route_argument(path, "/api/v1/zns/")) return explorer_name(w, config, chain, *name);
    if (auto name = route_argument(path, "/api/v1/resolve/")) return explorer_name(w, config, chain, *name);
    return fail("unknown explorer endpoint");
}

// A worker's body buffer, kept between its requests so a body costs no
// allocation once the buffer has grown to it; one that grew past a large
// body is let go rather than kept for the worker's life.
constexpr std::size_t kKeptBodyBytes = 1 << 20;

}  // namespace

std::string answer_request(const Config& config, std::string_view received, const ExplorerSources& sources) {
    const HttpRequest request = parse_http_request(received);
    if (request.method == "OPTIONS") return format_http_response(204, "application/json", "{}");
    if (request.method != "GET") return error_http_response(405, "method_not_allowed");

    auto chain = sources.chain();
    if (!chain) return error_http_response(400, chain.error().message());
    thread_local JsonWriter body(JsonStyle::pretty, 64 * 1024);
    body.clear();
    const Status routed = route(body, config, request, **chain, sources);
    std::string response = routed ? format_http_response(200, kJsonContentType, body.view())
                                  : error_http_response(400, routed.error().message());
    if (body.size() > kKeptBodyBytes) body = JsonWriter(JsonStyle::pretty, 64 * 1024);
    return response;
}

}  // namespace vove
