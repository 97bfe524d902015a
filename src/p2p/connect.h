#pragma once
// Every outgoing peer connection is opened here, so that a dead peer holds a
// thread for no longer than the caller's timeout per address.

#include <chrono>
#include <string_view>

#include "platform/net.h"
#include "util/error.h"

namespace vove {

// A made connection and the socket address it was made to. The address is
// known before the first byte and stays known after the peer resets: a
// session files the peer under its group from here, never by asking the
// socket later.
struct PeerConnection {
    platform::TcpStream stream;
    platform::SocketAddress remote;
};

// Connects to "host:port", "a.b.c.d:port" or "[v6]:port", trying every
// address the text resolves to in the resolver's order, each bounded by
// `timeout`. Returns a blocking stream without timeouts. Errors:
// "bad peer address <text>" (the resolver's error as cause), "could not
// connect to <text>" (the last attempt's error as cause), "no socket
// addresses for <text>".
Result<PeerConnection> connect_with_timeout(std::string_view address, std::chrono::nanoseconds timeout);

}  // namespace vove
