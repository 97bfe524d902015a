#pragma once
// Name-service and library commands (`zns-register` builds with the wallet:
// wallet/zns_register.h). Each handler writes its own output to stdout and
// returns success or an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "ledger/feature_hooks.h"
#include "lib/node_services.h"
#include "util/error.h"

namespace vove {

// `zns-resolve` (`hooks`: the rules the chain is opened with)
Status cmd_zns_resolve(const Config& config, const FeatureHooks& hooks, const std::string& name);
// `zns-price`
Status cmd_zns_price(const Config& config, const std::string& name);
// `zns-list`
Status cmd_zns_list(const Config& config, const FeatureHooks& hooks,
                    const std::optional<std::string>& owner_address);
// `library-create`
Status cmd_library_create(const Config& config, const NodeServices& node, const std::string& title, const std::string& category, const std::string& body, const std::string& fee);
// `library-list`
Status cmd_library_list(const Config& config);
// `library-read`
Status cmd_library_read(const Config& config, const std::string& post_id);
// `library-comment`
Status cmd_library_comment(const Config& config, const NodeServices& node, const std::string& post_id, const std::string& body, const std::optional<std::string>& parent_comment_id, const std::string& fee);
// `library-vote`
Status cmd_library_vote(const Config& config, const NodeServices& node, const std::string& target_kind, const std::string& target_id, const std::string& direction, const std::string& fee);
// `library-edit`
Status cmd_library_edit(const Config& config, const NodeServices& node, const std::string& target_kind, const std::string& target_id, const std::string& title, const std::string& category, const std::string& body, const std::string& fee);
// `library-delete`
Status cmd_library_delete(const Config& config, const NodeServices& node, const std::string& target_kind, const std::string& target_id, const std::string& fee);

}  // namespace vove
