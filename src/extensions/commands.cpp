#include "extensions/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_zns_resolve(const Config&, const std::string&) {
    return command_not_available("zns-resolve");
}

Status cmd_zns_price(const Config&, const std::string&) {
    return command_not_available("zns-price");
}

Status cmd_zns_list(const Config&, const std::optional<std::string>&) {
    return command_not_available("zns-list");
}

Status cmd_zns_register(const Config&, const std::string&, const std::optional<std::string>&, const std::string&) {
    return command_not_available("zns-register");
}

Status cmd_library_create(const Config&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("library-create");
}

Status cmd_library_list(const Config&) {
    return command_not_available("library-list");
}

Status cmd_library_read(const Config&, const std::string&) {
    return command_not_available("library-read");
}

Status cmd_library_comment(const Config&, const std::string&, const std::string&, const std::optional<std::string>&, const std::string&) {
    return command_not_available("library-comment");
}

Status cmd_library_vote(const Config&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("library-vote");
}

Status cmd_library_edit(const Config&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("library-edit");
}

Status cmd_library_delete(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("library-delete");
}

}  // namespace vove
