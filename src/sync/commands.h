#pragma once
// Synchronisation commands. Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace vove {

// `sync`
Status cmd_sync(const Config& config);
// `relay-mempool`
Status cmd_relay_mempool(const Config& config);
// `peers`: the peer overview without addresses, node ids or user agents.
Status cmd_peers(const Config& config);
// `peers-raw`: the whole peer overview, for local operator debugging.
Status cmd_peers_raw(const Config& config);

// A node_id this command may not replace fails every Version it would send,
// so peers tell it nothing: one stderr line says so, naming the file, and
// the command goes on as before. Nothing when p2p is off or the
// configuration names the id.
void warn_if_node_id_refused(const Config& config);

}  // namespace vove
