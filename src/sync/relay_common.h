#pragma once
// What every relay shares: encoded lines (each message encoded once for all
// targets), the chain the Version is built from, and one short connection
// with its timeouts. Relays write and close; they never read.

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

// A connected target with its timeouts set. None when the connect fails. A
// refused timeout is an error when `refusal_is_error`, else ignored.
Result<std::optional<platform::TcpStream>> open_target(std::string_view target, const Timeouts& timeouts,
                                                       bool refusal_is_error);

}  // namespace vove::relay_detail
