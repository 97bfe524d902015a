#include "wallet/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_wallet_new(const Config&) {
    return command_not_available("wallet-new");
}

Status cmd_wallet_list(const Config&) {
    return command_not_available("wallet-list");
}

Status cmd_balance(const Config&) {
    return command_not_available("balance");
}

Status cmd_send(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("send");
}

Status cmd_send_multi(const Config&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("send-multi");
}

}  // namespace vove
