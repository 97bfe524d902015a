#include "p2p/commands.h"

#include "config/unavailable.h"

namespace vove {

Status run_p2p_node(Config) {
    return command_not_available("node");
}

}  // namespace vove
