#include "extensions/zns_resolve.h"

#include "extensions/zns_name.h"
#include "util/text.h"

namespace vove {
namespace {

bool ends_with_zav_suffix(std::string_view text) {
    constexpr std::string_view suffix = ".zav";
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

Result<Address> resolve_recipient(const Config& config, const ChainState&, std::string_view text) {
    const std::string_view trimmed = trim_ws(text);
    if (ends_with_zav_suffix(trimmed)) {
        VOVE_TRY(validate_zns_name(trimmed, config.zns.max_label_chars));
        // The name registry comes with the name service; a chain without
        // registrations has no name to resolve.
        return fail(cat("ZNS name not found: ", trimmed));
    }
    return parse_network_address(trimmed, config.network.address_prefix);
}

}  // namespace vove
