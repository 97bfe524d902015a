#include "extensions/commands/commands.h"

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/unavailable.h"
#include "extensions/zns_name.h"
#include "extensions/zns_resolve.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"

namespace vove {
namespace {

// Coin text of a price; prices beyond the money limit are refused here.
Result<std::string> money_text(std::uint64_t atoms) {
    if (atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    return format_coin_amount(atoms);
}

}  // namespace

Status cmd_zns_resolve(const Config& config, const FeatureHooks& hooks, const std::string& name) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, hooks)));
    LoadedChain& loaded = *kept;
    const auto record = VOVE_TRY(lookup_zns_name(config, loaded.features, name));
    if (!record) {
        const std::string canonical = VOVE_TRY(validate_zns_name(name, config.zns.max_label_chars));
        return print_json({{"found", false}, {"name", canonical}});
    }
    return print_json({{"address", record->address},
                       {"found", true},
                       {"height", record->height},
                       {"name", record->name},
                       {"price_zav", VOVE_TRY(money_text(record->price_atoms))},
                       {"txid", hash_to_hex(record->txid)}});
}

Status cmd_zns_price(const Config& config, const std::string& name) {
    // Configuration only: the chain is not read.
    const std::string canonical = VOVE_TRY(validate_zns_name(name, config.zns.max_label_chars));
    const std::uint64_t price = VOVE_TRY(zns_price(config.zns, canonical));
    return print_json({{"activation_height", config.zns.activation_height},
                       {"marker_atoms", config.zns.marker_output_atoms},
                       {"name", canonical},
                       {"price_atoms", price},
                       {"price_zav", VOVE_TRY(money_text(price))},
                       {"protocol_address", config.zns.protocol_address},
                       {"protocol_name", config.zns.protocol_name}});
}

Status cmd_zns_list(const Config& config, const FeatureHooks& hooks,
                    const std::optional<std::string>& owner_address) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, hooks)));
    LoadedChain& loaded = *kept;
    const NameRegistry registry = VOVE_TRY(zns_registry_at(config, loaded.features));
    if (owner_address)
        VOVE_TRY(parse_network_address(*owner_address, config.network.address_prefix));
    nlohmann::json names = nlohmann::json::array();
    for (const NameRecord& r : registry.sorted_records()) {
        // The owner text as typed, byte for byte: a padded address lists nothing.
        if (owner_address && r.address != *owner_address) continue;
        names.push_back({{"address", r.address},
                         {"height", r.height},
                         {"name", r.name},
                         {"price_zav", amount_to_display_string(r.price_atoms)},
                         {"txid", hash_to_hex(r.txid)}});
    }
    return print_json({{"count", names.size()},
                       {"height", chain_tip_height(loaded.state)},
                       {"names", std::move(names)},
                       {"network", config.network.name}});
}

}  // namespace vove
