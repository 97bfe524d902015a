#include "assets/commands.h"

#include "config/unavailable.h"

namespace vove {

Status cmd_send_yov(const Config&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("send-yov");
}

Status cmd_yov_balance(const Config&, const std::optional<std::string>&) {
    return command_not_available("yov-balance");
}

Status cmd_convert_yov_to_token(const Config&, const std::string&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("convert-yov-token");
}

Status cmd_yov_sale_list(const Config&) {
    return command_not_available("yov-sale-list");
}

Status cmd_buy_yov(const Config&, const std::string&, const std::string&, const std::string&) {
    return command_not_available("buy-yov");
}

Status cmd_infusion_status(const Config&) {
    return command_not_available("zav-yov-infusion");
}

Status cmd_infuse_yov_into_zav(const Config&, const std::string&, const std::string&) {
    return command_not_available("infuse-yov-zav");
}

Status cmd_melt_zav_for_yov(const Config&, const std::string&, const std::string&, const std::optional<std::string>&) {
    return command_not_available("melt-zav-yov");
}

Status cmd_blast_create(const Config&, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&, const std::string&) {
    return command_not_available("blast-create");
}

Status cmd_blast_claim(const Config&, const std::string&, const std::optional<std::string>&) {
    return command_not_available("blast-claim");
}

}  // namespace vove
