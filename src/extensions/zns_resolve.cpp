#include "extensions/zns_resolve.h"

#include "extensions/fold.h"
#include "extensions/zns_name.h"
#include "util/text.h"

namespace vove {
namespace {

bool ends_with_zav_suffix(std::string_view text) {
    return text.size() >= 4 && to_ascii_lower(text.substr(text.size() - 4)) == ".zav";
}

}  // namespace

Result<NameRegistry> zns_registry_at(const ChainParams& params, const FeatureState& features) {
    return build_name_registry(params, features.get<ExtensionFold>().zns_names);
}

Result<std::optional<NameRecord>> lookup_zns_name(const ChainParams& params,
                                                  const FeatureState& features,
                                                  std::string_view text) {
    const std::string name = VOVE_TRY(validate_zns_name(text, params.zns.max_label_chars));
    const NameRegistry registry = VOVE_TRY(zns_registry_at(params, features));
    const NameRecord* record = registry.find(name);
    if (!record) return std::optional<NameRecord>{};
    return std::optional<NameRecord>{*record};
}

Result<std::vector<NameRecord>> zns_names_for_address(const ChainParams& params,
                                                      const FeatureState& features,
                                                      std::string_view address) {
    const NameRegistry registry = VOVE_TRY(zns_registry_at(params, features));
    std::vector<NameRecord> records = registry.sorted_records();
    std::erase_if(records, [&](const NameRecord& r) { return r.address != address; });
    return records;
}

Result<Address> resolve_recipient(const ChainParams& params, const FeatureState& features,
                                  std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (!ends_with_zav_suffix(trimmed))
        return parse_network_address(trimmed, params.network.address_prefix);
    const auto record = VOVE_TRY(lookup_zns_name(params, features, trimmed));
    if (!record) return fail(cat("ZNS name not found: ", trimmed));
    return parse_network_address(record->address, params.network.address_prefix);
}

}  // namespace vove
