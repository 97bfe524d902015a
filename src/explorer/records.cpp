#include "explorer/records.h"

#include "extensions/zns_name.h"

namespace vove {

nlohmann::json output_records_json(const Config&, std::span<const std::uint8_t>) {
    // The name, pool and infusion record parsers plug in here as each
    // feature lands; until then no script decodes.
    return nlohmann::json{{"zns_registration", nullptr}, {"pool_create", nullptr},
                          {"pool_top_up", nullptr},      {"pool_commission", nullptr},
                          {"pool_rename", nullptr},      {"zav_yov_infusion", nullptr}};
}

nlohmann::json pool_share_json(const Config&, const Transaction&) { return nullptr; }

nlohmann::json zns_names_json(const Config&, const ExplorerChain&, std::string_view) {
    return nlohmann::json::array();
}

std::uint64_t zns_count(const Config&, const ExplorerChain&) { return 0; }

Result<nlohmann::json> lookup_name_json(const Config& config, const ExplorerChain&, std::string_view name) {
    VOVE_TRY(validate_zns_name(name, config.zns.max_label_chars));
    return nlohmann::json(nullptr);
}

}  // namespace vove
