#include "pools/rules.h"

#include <algorithm>

#include "assets/yov_records.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"

namespace vove {
namespace {

// "need X ZAV to protocol, paid Y ZAV", unless an amount is beyond the money
// limit, which no coin text can show.
Error underpayment(std::string_view what, std::uint64_t required, std::uint64_t paid) {
    if (required > MAX_MONEY || paid > MAX_MONEY) return Error("amount exceeds MAX_MONEY");
    return Error(cat(what, " underpayment: need ", format_coin_amount(required),
                     " ZAV to protocol, paid ", format_coin_amount(paid), " ZAV"));
}

// The half of a price the protocol address must receive and the rest the
// block's miner must receive as fee.
Status check_price_paid(const Transaction& tx, std::string_view what, std::uint64_t price,
                        std::uint64_t fee, const ChainParams& params) {
    const std::uint64_t paid = VOVE_TRY(amount_paid_to_pool_protocol(tx.outputs, params));
    const std::uint64_t required = price / 2;
    if (paid < required) return fail(underpayment(what, required, paid));
    const std::uint64_t miner_split = price - required;
    if (fee < miner_split)
        return fail(cat(what, " miner split underpayment: required ", miner_split,
                        " atoms as block fee, got ", fee));
    return {};
}

Status check_marker_value(std::uint64_t value, std::string_view what, const ChainParams& params) {
    if (value != params.pools.marker_output_atoms)
        return fail(cat(what, " marker output must be exactly ", params.pools.marker_output_atoms,
                        " atom(s)"));
    return {};
}

// Known pool, same manager text, a manager address of this network, and an
// input of the manager's: the part every managing action shares.
Result<PoolRecord*> managed_pool(const Transaction& tx, PoolRegistryWork& registry,
                                 const Hash32& pool_id, const std::string& manager,
                                 std::string_view unknown, std::string_view mismatch,
                                 std::string_view unauthorized, const CoinView& coins,
                                 const ChainParams& params) {
    PoolRecord* pool = registry.edit(pool_id);
    if (!pool) return fail(std::string(unknown));
    if (manager != pool->manager_address) return fail(std::string(mismatch));
    const Address address = VOVE_TRY(parse_network_address(manager, params.network.address_prefix));
    if (!tx_spends_from_address_in(tx, coins, address.hash160))
        return fail(std::string(unauthorized));
    return pool;
}

bool carries_zns_or_yov_records(const Transaction& tx, const ChainParams& params,
                                NameMarkerProbe names) {
    const std::string_view prefix = params.network.address_prefix;
    return (names != nullptr && names(tx.outputs, params)) ||
           !collect_yov_transfers(tx.outputs, prefix).empty() ||
           !collect_yov_conversions(tx.outputs, prefix).empty();
}

Status apply_create(const Transaction& tx, const CollectedPoolAction<PoolCreateAction>& c,
                    const Hash32& txid, std::uint64_t fee, std::uint32_t height,
                    const ChainParams& params, PoolRegistryWork& registry) {
    const PoolsSettings& p = params.pools;
    const PoolCreateAction& a = c.action;
    VOVE_CHECK(check_marker_value(c.value, "pool create", params));
    if (registry.size() >= p.max_active_pools) return fail("max active pools reached");
    if (a.commission_bps > p.max_commission_bps) return fail("pool commission exceeds max");
    if (p.capacity_step_slots == 0) return fail(std::string(kPooledMiningDisabled));
    if (a.capacity_slots < p.base_capacity_slots || a.capacity_slots > p.max_capacity_slots ||
        (a.capacity_slots - p.base_capacity_slots) % p.capacity_step_slots != 0)
        return fail("invalid pool capacity");
    const std::uint64_t price = VOVE_TRY(pool_create_price(params, a.capacity_slots));
    VOVE_CHECK(check_price_paid(tx, "pool create", price, fee, params));
    registry.insert_or_assign(PoolRecord{a.name, a.manager_address, txid, txid, price,
                                                     a.capacity_slots, height, a.commission_bps});
    return {};
}

Status apply_top_up(const Transaction& tx, const CollectedPoolAction<PoolTopUpAction>& c,
                    std::uint64_t fee, const ChainParams& params, PoolRegistryWork& registry,
                    const CoinView& coins) {
    const PoolsSettings& p = params.pools;
    const PoolTopUpAction& a = c.action;
    VOVE_CHECK(check_marker_value(c.value, "pool top-up", params));
    PoolRecord* pool = VOVE_TRY(managed_pool(tx, registry, a.pool_id, a.manager_address,
                                             "unknown pool_id for top-up",
                                             "pool top-up manager mismatch",
                                             "pool top-up is not authorized by a manager-owned input",
                                             coins, params));
    if (p.capacity_step_slots == 0) return fail(std::string(kPooledMiningDisabled));
    const std::uint32_t extra = a.extra_capacity_slots;
    if (extra == 0 || extra % p.capacity_step_slots != 0) return fail("invalid pool top-up capacity");
    std::uint32_t capacity = 0;
    if (__builtin_add_overflow(pool->capacity_slots, extra, &capacity))
        return fail("pool capacity overflow");
    if (capacity > p.max_capacity_slots) return fail("pool capacity exceeds max_capacity_slots");
    std::uint64_t price = 0;
    if (__builtin_mul_overflow(p.capacity_step_atoms, std::uint64_t{extra / p.capacity_step_slots},
                               &price))
        return fail("pool top-up price overflow");
    VOVE_CHECK(check_price_paid(tx, "pool top-up", price, fee, params));
    std::uint64_t total = 0;
    if (__builtin_add_overflow(pool->total_paid_atoms, price, &total))
        return fail("pool paid overflow");
    pool->capacity_slots = capacity;
    pool->total_paid_atoms = total;
    return {};
}

Status apply_commission(const Transaction& tx, const CollectedPoolAction<PoolCommissionAction>& c,
                        const ChainParams& params, PoolRegistryWork& registry, const CoinView& coins) {
    const PoolCommissionAction& a = c.action;
    VOVE_CHECK(check_marker_value(c.value, "pool commission", params));
    PoolRecord* pool = VOVE_TRY(managed_pool(
        tx, registry, a.pool_id, a.manager_address, "unknown pool_id for commission update",
        "pool commission manager mismatch",
        "pool commission update is not authorized by a manager-owned input", coins, params));
    if (a.new_commission_bps > pool->commission_bps) return fail("pool commission can only decrease");
    if (a.new_commission_bps > params.pools.max_commission_bps)
        return fail("pool commission exceeds max");
    pool->commission_bps = a.new_commission_bps;
    return {};
}

Status apply_rename(const Transaction& tx, const CollectedPoolAction<PoolRenameAction>& c,
                    const ChainParams& params, PoolRegistryWork& registry, const CoinView& coins) {
    const PoolRenameAction& a = c.action;
    VOVE_CHECK(check_marker_value(c.value, "pool rename", params));
    PoolRecord* pool = VOVE_TRY(managed_pool(tx, registry, a.pool_id, a.manager_address,
                                             "unknown pool_id for rename",
                                             "pool rename manager mismatch",
                                             "pool rename is not authorized by a manager-owned input",
                                             coins, params));
    std::string name = VOVE_TRY(
        validate_pool_name(a.new_name, params.pools.max_name_chars, params.pools.max_name_bytes));
    pool->name = std::move(name);
    return {};
}

}  // namespace

bool tx_spends_from_address_in(const Transaction& tx, const CoinView& coins,
                               const Hash20& address_hash) {
    const P2pkhScript script = p2pkh_script_for_hash(address_hash);
    return std::ranges::any_of(tx.inputs, [&](const TxIn& in) {
        const CoinRecord* coin = coins.find(in.previous_output);
        return coin != nullptr && std::ranges::equal(coin->tx_out.script_pubkey, script);
    });
}

Status validate_pool_protocol_tx(const Transaction& tx, const PoolTxActions& actions,
                                 const Hash32& txid, std::uint64_t fee, std::uint32_t height,
                                 const ChainParams& params, PoolRegistryWork& registry,
                                 const CoinView& coins, NameMarkerProbe names) {
    if (actions.empty()) return {};
    if (!pooled_mining_enabled(params) || height < params.pools.activation_height)
        return fail(cat("pool transaction before activation height ", params.pools.activation_height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot contain pool protocol actions");
    if (actions.size() != 1) return fail("a transaction may contain exactly one pool protocol action");
    if (carries_zns_or_yov_records(tx, params, names))
        return fail("pool protocol actions cannot be mixed with ZNS/YOV protocol markers in the same transaction");
    if (!actions.creates.empty())
        return apply_create(tx, actions.creates.front(), txid, fee, height, params, registry);
    if (!actions.top_ups.empty())
        return apply_top_up(tx, actions.top_ups.front(), fee, params, registry, coins);
    if (!actions.commissions.empty())
        return apply_commission(tx, actions.commissions.front(), params, registry, coins);
    return apply_rename(tx, actions.renames.front(), params, registry, coins);
}

Status validate_pool_protocol_tx(const Transaction& tx, std::uint64_t fee, std::uint32_t height,
                                 const ChainParams& params, PoolRegistryWork& registry,
                                 const CoinView& coins, NameMarkerProbe names) {
    const PoolTxActions actions = collect_pool_tx_actions(tx.outputs, params);
    if (actions.empty()) return {};
    return validate_pool_protocol_tx(tx, actions, compute_txid(tx), fee, height, params, registry,
                                     coins, names);
}

}  // namespace vove
