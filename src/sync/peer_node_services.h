#pragma once
// The network services the wallet and the miner are handed (NodeServices):
// catch-up before and after a command, the relays of a transaction and a
// mined block, and the mining gates' network steps. On top of the rest of
// sync: it only routes each call to the step that does the work.

#include "lib/node_services.h"

namespace vove {

const NodeServices& peer_node_services();

}  // namespace vove
