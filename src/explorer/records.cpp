#include "config/config.h"
#include "explorer/records.h"

#include "assets/yov_amount.h"
#include "assets/yov_records.h"
#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "pools/records.h"
#include "pools/shares.h"
#include "util/text.h"

#include <algorithm>

namespace vove {
namespace {

using nlohmann::json;

json infusion_json(const InfusionAction& action) {
    if (action.is_melt())
        return json{{"kind", "melt_zav_for_yov"},
                    {"from", action.address},
                    {"zav_atoms", action.zav_atoms},
                    {"zav", amount_to_display_string(action.zav_atoms)},
                    {"min_yov_units", format_u128(action.min_units)},
                    {"min_yov", format_yov_amount(action.min_units)}};
    return json{{"kind", "infuse_yov_into_zav"},
                {"from", action.address},
                {"amount_units", format_u128(action.units)},
                {"amount_yov", format_yov_amount(action.units)}};
}

}  // namespace

json output_records_json(const Config& config, std::span<const std::uint8_t> script) {
    json records = {{"zns_registration", nullptr}, {"pool_create", nullptr},     {"pool_top_up", nullptr},
                    {"pool_commission", nullptr},  {"pool_rename", nullptr},     {"zav_yov_infusion", nullptr}};
    // Every parser sees every script whatever the heights and switches: the
    // explorer shows a record as written, not whether it took effect.
    if (auto name = parse_zns_marker(script, config))
        records["zns_registration"] = json{{"name", name->name}, {"address", name->address}};
    if (auto create = parse_pool_create_marker(script, config))
        records["pool_create"] = json{{"name", create->name},
                                      {"manager_address", create->manager_address},
                                      {"commission_bps", create->commission_bps},
                                      {"capacity_slots", create->capacity_slots}};
    if (auto top_up = parse_pool_topup_marker(script, config.network.address_prefix))
        records["pool_top_up"] = json{{"pool_id", hash_to_hex(top_up->pool_id)},
                                      {"manager_address", top_up->manager_address},
                                      {"extra_capacity_slots", top_up->extra_capacity_slots}};
    if (auto commission = parse_pool_commission_marker(script, config.network.address_prefix))
        records["pool_commission"] = json{{"pool_id", hash_to_hex(commission->pool_id)},
                                          {"manager_address", commission->manager_address},
                                          {"new_commission_bps", commission->new_commission_bps}};
    if (auto rename = parse_pool_rename_marker(script, config))
        records["pool_rename"] = json{{"pool_id", hash_to_hex(rename->pool_id)},
                                      {"manager_address", rename->manager_address},
                                      {"new_name", rename->new_name}};
    if (auto infusion = parse_infusion_marker(script, config.network.address_prefix))
        records["zav_yov_infusion"] = infusion_json(*infusion);
    return records;
}

json pool_share_json(const Config&, const Transaction& tx) {
    const auto share = parse_pool_share(tx);
    if (!share) return nullptr;
    return json{{"pool_id", hash_to_hex(share->pool_id)},
                {"miner_address", share->miner_address},
                {"parent_height", share->parent_height},
                {"parent_hash", hash_to_hex(share->parent_hash)},
                {"nonce", share->nonce}};
}

json zns_names_json(const Config& config, const ExplorerChain& chain, std::string_view address) {
    json names = json::array();
    const auto& registered = chain.registered_names();
    if (!registered) return names;
    auto registry = build_name_registry(config, *registered);
    if (!registry) return names;
    for (const auto& record : registry->sorted_records())
        if (record.address == address) names.push_back(record.name);
    return names;
}

std::uint64_t zns_count(const Config& config, const ExplorerChain& chain) {
    const auto& registered = chain.registered_names();
    if (!registered) return 0;
    auto registry = build_name_registry(config, *registered);
    return registry ? registry->sorted_records().size() : 0;
}

Result<const NameRecord*> find_name(const Config& config, const ExplorerChain& chain, std::string_view canonical,
                                    std::optional<NameRegistry>& holder) {
    const auto& registered = chain.registered_names();
    if (!registered) return std::unexpected(registered.error());
    holder.emplace(VOVE_TRY(build_name_registry(config, *registered)));
    return holder->find(canonical);
}

Result<json> lookup_name_json(const Config& config, const ExplorerChain& chain, std::string_view name) {
    const std::string canonical = VOVE_TRY(validate_zns_name(name, config.zns.max_label_chars));
    std::optional<NameRegistry> registry;
    const NameRecord* record = VOVE_TRY(find_name(config, chain, canonical, registry));
    if (record == nullptr) return json(nullptr);
    return json{{"name", record->name},
                {"address", record->address},
                {"height", record->height},
                {"txid", hash_to_hex(record->txid)}};
}

}  // namespace vove
