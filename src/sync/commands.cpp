#include "sync/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_sync(const Config&) {
    return command_not_available("sync");
}

Status cmd_relay_mempool(const Config&) {
    return command_not_available("relay-mempool");
}

}  // namespace vove
