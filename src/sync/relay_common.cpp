#include "sync/relay_common.h"

#include <algorithm>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "lib/features.h"
#include "p2p/connect.h"
#include "p2p/handshake.h"

namespace vove::relay_detail {

std::string wire_line(const WireMessage& message) {
    std::string line = encode_wire_message(message);
    line.push_back('\n');
    return line;
}

Result<ChainState> load_relay_chain(const Config& config) {
    return load_chain_state_or_fallback(config, feature_hooks());
}

std::optional<std::string> version_line(const Config& config, std::span<const Block> blocks) {
    auto version = build_version(config, summarize_tip(blocks));
    if (!version) return std::nullopt;
    return wire_line(std::move(*version));
}

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point end) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
}

}  // namespace

Result<std::optional<RelayConnection>> RelayConnection::open(std::string_view target, const Timeouts& timeouts,
                                                             bool refusal_is_error) {
    auto connected = connect_with_timeout(target, timeouts.connect);
    if (!connected) return std::optional<RelayConnection>{};
    auto receive = connected->stream.set_read_timeout(timeouts.receive);
    auto send = connected->stream.set_write_timeout(timeouts.send);
    if (refusal_is_error) {
        if (!receive) return std::unexpected(std::move(receive).error());
        if (!send) return std::unexpected(std::move(send).error());
    }
    RelayConnection connection(std::move(connected->stream));
    if (!connection.await_greeting(std::min(timeouts.receive, kGreetingWait))) return std::optional<RelayConnection>{};
    return std::optional<RelayConnection>(std::move(connection));
}

bool RelayConnection::await_greeting(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    char buffer[4096];
    for (;;) {
        const auto left = left_until(end);
        if (left.count() == 0) return true;
        auto n = stream_.read_within(buffer, sizeof buffer, left);
        if (!n) return n.error().is_io(IoKind::timed_out) || n.error().is_io(IoKind::would_block);
        if (*n == 0) return false;
        if (std::string_view(buffer, *n).find('\n') != std::string_view::npos) return true;
    }
}

bool RelayConnection::deliver(std::string_view payload) {
    bool closed_cleanly = false;
    if (stream_.write_all(payload) && stream_.shutdown(platform::ShutdownHow::write)) {
        const auto end = Clock::now() + kCloseWait;
        char buffer[4096];
        for (;;) {
            const auto left = left_until(end);
            if (left.count() == 0) break;
            auto n = stream_.read_within(buffer, sizeof buffer, left);
            if (!n) {
                if (n.error().is_io(IoKind::timed_out) || n.error().is_io(IoKind::would_block)) continue;
                break;
            }
            if (*n == 0) {
                closed_cleanly = true;
                break;
            }
        }
    }
    stream_.close();
    return closed_cleanly;
}

}  // namespace vove::relay_detail
