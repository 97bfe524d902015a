#pragma once
// The dialling side of a short synchronisation exchange with one peer, run on
// the caller's thread over a connection of its own: the greeting, and what to
// do with each message the peer sends during a pass. Every handler reads the
// chain as chain.json holds it now (the process-wide chain of
// ledger/stored_chain.h) and saves each change through the one
// read-modify-write path before it talks to the peer again; nothing is kept
// between messages.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ledger/records.h"
#include "lib/sync_report.h"
#include "p2p/wire.h"
#include "platform/net.h"
#include "util/error.h"

namespace vove {

// Dials `peer`, sends our Version and waits up to twice `timeout` for the
// peer's, each read bounded by `timeout` (whole milliseconds rounded up, at
// most the largest u32; a zero timeout is refused). Errors: the connect's,
// "no version response" (silence, or only other messages), "unsupported
// protocol N", the network identity check's. The connection is closed
// before it returns.
Result<msg::Version> connect_and_handshake(const Config& config, std::string_view peer,
                                           std::chrono::nanoseconds timeout);

// A peer's Version and the address group of the socket address the
// connection was made to (a dial text may be a host name).
struct GreetedPeer {
    msg::Version version;
    std::string source_group;
};

// The same greeting with a Version line the caller encoded once for many
// peers (the line feed included), for probes of several peers at once.
Result<GreetedPeer> connect_and_handshake_with(const Config& config, std::string_view peer,
                                                std::chrono::nanoseconds timeout, std::string_view version_line);

// The peer of a sync session: the address dialled, and the address group
// of the socket address the connection was made to, taken when it was made
// (the registry files the peer, and the book counts what it tells, under it).
struct SyncPeer {
    std::string_view addr;
    std::string_view source_group;
};

// What a pass's messages leave to relay once its sessions are over: that a
// peer's page or block moved the tip (the last such peer is not told it
// again) and the transactions admitted, each with its peer. Relayed inside
// a session, each page's relay tried every other target in turn, a dead
// one costing seconds of the pass that the session's peer had to wait.
struct PassRelays {
    bool tip_moved = false;
    std::string tip_source;
    std::vector<std::pair<std::string, Transaction>> txs;
};

// Sends what `relays` holds: the tip as chain.json holds it now to every
// target side by side (relay_block_side_by_side, so within one target's
// timeouts), then each transaction as relay_tx does. Best effort.
void send_pass_relays(const Config& config, PassRelays relays);

// Applies one message from `peer` and answers on `socket`, counting into
// `report`. Refused segments, rejected transactions and failed relays are
// not errors; a send error, a failed save, a refused Version or an
// over-long Chain ("too many blocks in chain message") are. What it would
// relay goes into `deferred` when given (the pass sends it after its
// sessions), else out at once.
Status handle_sync_message(const Config& config, const SyncPeer& peer, WireMessage message,
                           platform::TcpStream& socket, SyncReport& report, PassRelays* deferred = nullptr);

// Read errors that end a session quietly: the peer reset, aborted or closed
// the connection, or sent a line that is not JSON at all.
bool is_benign_peer_error(const Error& error);

}  // namespace vove
