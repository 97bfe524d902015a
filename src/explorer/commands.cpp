#include "explorer/commands.h"

#include <cstdio>

#include "config/config.h"
#include "explorer/server.h"
#include "explorer/sources.h"
#include "platform/net.h"
#include "platform/process.h"
#include "util/text.h"

namespace vove {

Status run_explorer_server(const Config& config, const std::string& bind) {
    platform::keep_running_when_readers_go();
    const auto bind_failed = [&bind](Error cause) {
        return std::unexpected(std::move(cause).context(cat("failed to bind explorer API on ", bind)));
    };
    auto addresses = platform::resolve_socket_address(bind);
    if (!addresses) return bind_failed(std::move(addresses).error());
    std::optional<platform::TcpListener> listener;
    Error last("no address to bind");
    for (const auto& address : *addresses) {
        auto bound = platform::TcpListener::bind(address);
        if (bound) {
            listener = std::move(*bound);
            break;
        }
        last = std::move(bound).error();
    }
    if (!listener) return bind_failed(std::move(last));

    const std::string banner = cat("ZAV Explorer API listening on http://", bind, "\nNetwork=", config.network.name,
                                   " data_dir=", config.node.data_dir,
                                   "\nRead-only mode: every request reloads chain.json; no explorer database is "
                                   "used.\n");
    std::fputs(banner.c_str(), stdout);
    // Scripts and tests wait for the banner before the first request.
    std::fflush(stdout);

    static const std::atomic<bool> never{false};
    return serve_explorer(config, *listener, ExplorerServerOptions{}, never, default_explorer_sources(config));
}

}  // namespace vove
