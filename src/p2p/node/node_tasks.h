#pragma once
// The node's seams for work that other parts of the system plug in. Each is
// one function, defined in node_tasks.cpp, called by the runner or the main
// loop at a fixed point, handing the work to its owner (the LAN thread of
// peers/lan_discovery.h, the periodic tasks of sync/node_periodic.h). The
// node's timing and locking stay in node.cpp:
//
//   start-up step 7      start_lan_discovery        no lock, before the accept thread
//   main loop step 4     run_node_tick_task          chain mutex held, every 6 s
//   main loop step 6     run_node_catch_up_task      no lock, every 18 s

#include <memory>
#include <optional>
#include <vector>

#include "config/config.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "p2p/node/node_state.h"
#include "util/error.h"

namespace vove {

// What the 6-second task hands back to the main loop.
struct NodeTick {
    // The tick list, announced with the relay list after the chain mutex is
    // released (at most 96 transactions).
    std::vector<Transaction> announce;
    // The task changed the chain (a readmission): the change of
    // update_node_chain it runs as saves it.
    bool chain_changed = false;
    // Why the outbox was not reconciled: the loop tells it, held to a rate.
    std::optional<Error> outbox_error;
};

// Every 6 seconds, under the chain mutex, only in a pass that could read
// chain.json, as the change of an update_node_chain call (the one holder of
// the mutable chain). Must not touch the network or sleep: every session waits.
NodeTick run_node_tick_task(const Config& config, LoadedChain& chain);

// Every 18 seconds, with no lock held; may take long (network work).
void run_node_catch_up_task(const Config& config);

// On "regtest-lan", the LAN discovery thread: start it (detached) and
// return; an error fails the node's start-up.
Status start_lan_discovery(const Config& config, const std::shared_ptr<NodeState>& state);

}  // namespace vove
