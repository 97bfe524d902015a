#include "p2p/node/node_tasks.h"

namespace vove {

NodeTick run_node_tick_task(const Config&, LoadedChain&) { return {}; }

void run_node_catch_up_task(const Config&) {}

Status start_lan_discovery(const Config&, const std::shared_ptr<NodeState>&) { return {}; }

}  // namespace vove
