#pragma once
// What every relay shares: encoded lines (each message encoded once for all
// targets), the chain the Version is built from, and the one short-lived
// connection every relay goes through (RelayConnection).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "p2p/wire.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove::relay_detail {

// The message and its line feed.
std::string wire_line(const WireMessage& message);

// chain.json as relays read it: the fast load, else the full open (the
// first failure dropped).
Result<ChainState> load_relay_chain(const Config& config);

// Our Version line for a chain; none when it cannot be built.
std::optional<std::string> version_line(const Config& config, std::span<const Block> blocks);

struct Timeouts {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds receive;
    std::chrono::milliseconds send;
};

// One short-lived relay connection. A receiving session writes its greeting
// first and ends when a write fails; a relay that wrote and closed at once
// would reset the connection under that greeting and lose what it sent. So
// a relay waits for the greeting (a receiver that closes instead, as one with
// no free inbound slot does, takes nothing), writes, half-closes, and reads
// until the receiver closes its side: only then has the receiver read every
// line. What the receiver answers is read and dropped.
class RelayConnection {
public:
    // How long the greeting (at most the receive timeout) and the close are
    // waited for. Without a greeting in time the payload goes out all the
    // same (a receiver slow to greet still reads it); without the close in
    // time the delivery does not count.
    static constexpr std::chrono::milliseconds kGreetingWait{2000};
    static constexpr std::chrono::milliseconds kCloseWait{2000};

    // Connected to `target` with its timeouts set, the greeting awaited. None
    // when the connect fails or the receiver closes before it greets. A
    // refused timeout is an error when `refusal_is_error`, else ignored.
    static Result<std::optional<RelayConnection>> open(std::string_view target, const Timeouts& timeouts,
                                                       bool refusal_is_error);

    // Hands `payload` over and waits for the receiver's close: true when every
    // byte was taken and the connection then closed cleanly (not reset, not
    // left open past kCloseWait). The connection is closed on return.
    bool deliver(std::string_view payload);

private:
    explicit RelayConnection(platform::TcpStream stream) : stream_(std::move(stream)) {}
    // Reads until a line feed or the end; false when the receiver closed or
    // broke the connection first.
    bool await_greeting(std::chrono::milliseconds wait);

    platform::TcpStream stream_;
};

}  // namespace vove::relay_detail
