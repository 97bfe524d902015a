#pragma once
// Second-asset and Rurud commands. Each handler writes its own output to
// stdout and returns success or an error value. The transaction builders
// they use: wallet/yov_transfer.h (transfers, conversions),
// assets/commands/sale_commands.h (sale purchase, infusion, melt) and
// assets/commands/blast_commands.h (Rurud campaigns and claims).

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// `send-yov`
Status cmd_send_yov(const Config& config, const NodeServices& node, const std::string& recipient, const std::string& amount_yov, const std::string& fee, const std::string& fee_asset);
// `yov-balance`
Status cmd_yov_balance(const Config& config, const std::optional<std::string>& address);
// `convert-yov-token`
Status cmd_convert_yov_to_token(const Config& config, const NodeServices& node, const std::string& token_address, const std::string& amount_yov, const std::string& fee, const std::string& fee_asset);
// `yov-sale-list`
Status cmd_yov_sale_list(const Config& config);
// `buy-yov`
Status cmd_buy_yov(const Config& config, const NodeServices& node, const std::string& listing_id, const std::string& amount_yov, const std::string& fee);
// `zav-yov-infusion`
Status cmd_infusion_status(const Config& config);
// `infuse-yov-zav`
Status cmd_infuse_yov_into_zav(const Config& config, const NodeServices& node, const std::string& amount_yov, const std::string& fee);
// `melt-zav-yov`
Status cmd_melt_zav_for_yov(const Config& config, const NodeServices& node, const std::string& amount_zav, const std::string& fee, const std::optional<std::string>& min_yov);
// `blast-create`
Status cmd_blast_create(const Config& config, const NodeServices& node, const std::string& total_zav, const std::string& per_claim_zav, const std::string& max_claims, const std::optional<std::string>& private_code, const std::string& fee);
// `blast-claim`
Status cmd_blast_claim(const Config& config, const NodeServices& node, const std::string& claim_code, const std::optional<std::string>& claimant_address);

}  // namespace vove
