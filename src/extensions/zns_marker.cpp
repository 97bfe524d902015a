#include "extensions/zns_marker.h"

#include <string_view>

#include "extensions/record_memo.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "util/text.h"

namespace vove {

std::optional<ZnsRegistration> parse_zns_marker(std::span<const std::uint8_t> script,
                                                const ChainParams& config) {
    constexpr std::string_view kPrefix = "ZNS1|";
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (!text.starts_with(kPrefix)) return std::nullopt;

    // Exactly two more fields; a third "|" (even a trailing one) means another record.
    const std::string_view rest = text.substr(kPrefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string_view name_field = rest.substr(0, bar);
    const std::string_view owner_field = rest.substr(bar + 1);
    if (owner_field.find('|') != std::string_view::npos) return std::nullopt;

    // The record must be valid UTF-8 as a whole; nothing but ASCII survives
    // the name rule and the address parse, so passing both implies it.
    auto name = validate_zns_name(name_field, config.zns.max_label_chars);
    if (!name) return std::nullopt;
    const std::string_view owner = trim_ws(owner_field);
    if (!parse_network_address(owner, config.network.address_prefix)) return std::nullopt;
    return ZnsRegistration{std::move(*name), std::string(owner)};
}

const std::optional<ZnsRegistration>& read_zns_marker_remembered(std::span<const std::uint8_t> script,
                                                                 const ChainParams& config) {
    thread_local RecordMemo<std::optional<ZnsRegistration>, ZnsSettings> memo;
    return memo.get(script, config.network, config.zns,
                    [&](std::span<const std::uint8_t> bytes) { return parse_zns_marker(bytes, config); });
}

std::vector<ZnsMarkerEntry> collect_zns_registrations(std::span<const TxOut> outputs,
                                                      const ChainParams& config) {
    std::vector<ZnsMarkerEntry> entries;
    visit_zns_registrations(outputs, config, [&](const ZnsRegistration& registration, std::size_t i, std::uint64_t value) {
        entries.push_back({registration, i, value});
        return true;
    });
    return entries;
}

}  // namespace vove
