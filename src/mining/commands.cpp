#include "mining/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_mine(const Config&, std::uint32_t, const std::optional<std::string>&) {
    return command_not_available("mine");
}

}  // namespace vove
