#include "p2p/connect.h"

#include <optional>
#include <utility>

#include "util/text.h"

namespace vove {

Result<PeerConnection> connect_with_timeout(std::string_view address, std::chrono::nanoseconds timeout) {
    auto resolved = platform::resolve_socket_address(address);
    if (!resolved) return fail(std::move(resolved).error().context(cat("bad peer address ", address)));
    std::optional<Error> last;
    for (const platform::SocketAddress& target : *resolved) {
        auto stream = platform::TcpStream::connect(target, timeout);
        if (stream) return PeerConnection{std::move(*stream), target};
        last = std::move(stream).error();
    }
    if (last) return fail(std::move(*last).context(cat("could not connect to ", address)));
    return fail(cat("no socket addresses for ", address));
}

}  // namespace vove
