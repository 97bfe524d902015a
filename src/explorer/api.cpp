#include "config/config.h"
#include "explorer/api.h"

#include "explorer/http.h"
#include "util/text.h"

namespace vove {
namespace {

using nlohmann::json;

// The remainder after `prefix`, decoded as a query value is ("+" is a
// space), when the raw path starts with it and something follows.
std::optional<std::string> route_argument(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
    return percent_decode(path.substr(prefix.size()));
}

Result<json> route(const Config& config, const HttpRequest& request, const ExplorerChain& chain,
                   const ExplorerSources& sources) {
    const std::string_view path = request.path;
    if (path.empty() || path == "/api" || path == "/api/v1") return explorer_index(config);
    if (path == "/health" || path == "/api/v1/health") return explorer_health(config, chain);
    if (path == "/api/v1/blocks") return explorer_blocks(config, chain, parse_limit_offset(request.query));
    if (path == "/api/v1/summary")
        return explorer_summary(config, chain, sources.peers ? sources.peers() : std::nullopt);
    if (auto id = route_argument(path, "/api/v1/block/")) return explorer_block(config, chain, *id);
    if (auto id = route_argument(path, "/api/v1/tx/")) return explorer_tx(config, chain, *id);
    if (auto text = route_argument(path, "/api/v1/address/"))
        return explorer_address(config, chain, *text, parse_limit_offset(request.query));
    if (path == "/api/v1/search") {
        const auto q = request.query.find("q");
        return explorer_search(config, chain, q == request.query.end() ? "" : trim_ws(q->second));
    }
    if (path == "/api/v1/mempool") return explorer_mempool(config, chain);
    if (path == "/api/v1/pools") return explorer_pools(config, chain, parse_limit_offset(request.query));
    if (path == "/api/v1/zns") return explorer_names(config, chain, parse_limit_offset(request.query));
    if (auto id = route_argument(path, "/api/v1/pool/")) return explorer_pool(config, chain, *id);
    if (auto name = route_argument(path, "/api/v1/zns/")) return explorer_name(config, chain, *name);
    if (auto name = route_argument(path, "/api/v1/resolve/")) return explorer_name(config, chain, *name);
    return fail("unknown explorer endpoint");
}

}  // namespace

std::string answer_request(const Config& config, std::string_view received, const ExplorerSources& sources) {
    const HttpRequest request = parse_http_request(received);
    if (request.method == "OPTIONS") return format_http_response(204, "application/json", "{}");
    if (request.method != "GET") return error_http_response(405, "method_not_allowed");

    auto chain = sources.chain();
    if (!chain) return error_http_response(400, chain.error().message());
    auto value = route(config, request, **chain, sources);
    if (!value) return error_http_response(400, value.error().message());
    return json_http_response(200, *value);
}

}  // namespace vove
