#include "config/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_init(const Config&) {
    return command_not_available("init");
}

Status cmd_info(const Config&) {
    return command_not_available("info");
}

Status cmd_validate(const Config&) {
    return command_not_available("validate");
}

Status cmd_preflight(const Config&) {
    return command_not_available("preflight");
}

Status cmd_wallet_address(const Config&) {
    return command_not_available("wallet-address");
}

Status cmd_mempool(const Config&) {
    return command_not_available("mempool");
}

}  // namespace vove
