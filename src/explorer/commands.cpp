#include "explorer/commands.h"

#include "config/unavailable.h"

namespace vove {

Status run_explorer_server(const Config&, const std::string&) {
    return command_not_available("explorer-api");
}

}  // namespace vove
