#include "peers/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_peers(const Config&) {
    return command_not_available("peers");
}

Status cmd_peers_raw(const Config&) {
    return command_not_available("peers-raw");
}

}  // namespace vove
