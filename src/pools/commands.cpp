#include "pools/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_pool_list(const Config&) {
    return command_not_available("pool-list");
}

Status cmd_pool_info(const Config&, const std::string&) {
    return command_not_available("pool-info");
}

Status cmd_pool_create(const Config&, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&, const std::string&) {
    return command_not_available("pool-create");
}

Status cmd_pool_top_up(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("pool-top-up");
}

Status cmd_pool_set_commission(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("pool-set-commission");
}

Status cmd_pool_rename(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("pool-rename");
}

Status cmd_pool_join(const Config&, const std::string&, const std::optional<std::string>&) {
    return command_not_available("pool-join");
}

Status cmd_pool_mine(const Config&, const std::string&, std::uint32_t, const std::optional<std::string>&) {
    return command_not_available("pool-mine");
}

}  // namespace vove
