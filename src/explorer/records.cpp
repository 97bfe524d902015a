#include "explorer/records.h"

#include "assets/yov_amount.h"
#include "config/config.h"
#include "explorer/json_body.h"
#include "extensions/zns_name.h"
#include "ledger/amount.h"
#include "util/text.h"

namespace vove {
namespace {

void write_infusion(JsonWriter& w, const InfusionAction& action) {
    w.begin_object();
    if (action.is_melt()) {
        put_text(w, "from", action.address);
        put_text(w, "kind", "melt_zav_for_yov");
        put_text(w, "min_yov", format_yov_amount(action.min_units));
        put_text(w, "min_yov_units", format_u128(action.min_units));
        put_text(w, "zav", amount_to_display_string(action.zav_atoms));
        put_number(w, "zav_atoms", action.zav_atoms);
    } else {
        put_text(w, "amount_units", format_u128(action.units));
        put_text(w, "amount_yov", format_yov_amount(action.units));
        put_text(w, "from", action.address);
        put_text(w, "kind", "infuse_yov_into_zav");
    }
    w.end_object();
}

// `key`: the record's object as `write` writes it, or null.
template <class Record, class Write>
void put_record(JsonWriter& w, std::string_view key, const std::optional<Record>& record, Write write) {
    w.key(key);
    if (!record) return w.null();
    w.begin_object();
    write(*record);
    w.end_object();
}

}  // namespace

OutputRecords decode_output_records(const Config& config, std::span<const std::uint8_t> script) {
    const std::string& prefix = config.network.address_prefix;
    return OutputRecords{parse_zns_marker(script, config),        parse_pool_create_marker(script, config),
                         parse_pool_topup_marker(script, prefix), parse_pool_commission_marker(script, prefix),
                         parse_pool_rename_marker(script, config), parse_infusion_marker(script, prefix)};
}

void put_pool_records(JsonWriter& w, const OutputRecords& r) {
    put_record(w, "pool_commission", r.pool_commission, [&](const PoolCommissionAction& a) {
        put_text(w, "manager_address", a.manager_address);
        put_number(w, "new_commission_bps", a.new_commission_bps);
        put_hash(w, "pool_id", a.pool_id);
    });
    put_record(w, "pool_create", r.pool_create, [&](const PoolCreateAction& a) {
        put_number(w, "capacity_slots", a.capacity_slots);
        put_number(w, "commission_bps", a.commission_bps);
        put_text(w, "manager_address", a.manager_address);
        put_text(w, "name", a.name);
    });
    put_record(w, "pool_rename", r.pool_rename, [&](const PoolRenameAction& a) {
        put_text(w, "manager_address", a.manager_address);
        put_text(w, "new_name", a.new_name);
        put_hash(w, "pool_id", a.pool_id);
    });
    put_record(w, "pool_top_up", r.pool_top_up, [&](const PoolTopUpAction& a) {
        put_number(w, "extra_capacity_slots", a.extra_capacity_slots);
        put_text(w, "manager_address", a.manager_address);
        put_hash(w, "pool_id", a.pool_id);
    });
}

void put_infusion_and_name_records(JsonWriter& w, const OutputRecords& r) {
    w.key("zav_yov_infusion");
    if (r.zav_yov_infusion) write_infusion(w, *r.zav_yov_infusion);
    else w.null();
    put_record(w, "zns_registration", r.zns_registration, [&](const ZnsRegistration& a) {
        put_text(w, "address", a.address);
        put_text(w, "name", a.name);
    });
}

void write_pool_share(JsonWriter& w, const std::optional<PoolShare>& share) {
    if (!share) return w.null();
    w.begin_object();
    put_text(w, "miner_address", share->miner_address);
    put_number(w, "nonce", share->nonce);
    put_hash(w, "parent_hash", share->parent_hash);
    put_number(w, "parent_height", share->parent_height);
    put_hash(w, "pool_id", share->pool_id);
    w.end_object();
}

void write_zns_names(JsonWriter& w, const Config& config, const ExplorerChain& chain, std::string_view address) {
    w.begin_array();
    const auto& registered = chain.registered_names();
    if (registered) {
        if (auto registry = build_name_registry(config, *registered)) {
            for (const auto& record : registry->sorted_records())
                if (record.address == address) write_text(w, record.name);
        }
    }
    w.end_array();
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

}  // namespace vove
