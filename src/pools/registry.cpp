#include "pools/registry.h"

#include <algorithm>
#include <limits>

#include "ledger/feature_hooks.h"

namespace vove {

bool pool_order_less(const PoolRecord& a, const PoolRecord& b) {
    if (a.created_height != b.created_height) return a.created_height < b.created_height;
    return a.pool_id < b.pool_id;
}

std::vector<const PoolRecord*> sorted_pools(const PoolRegistry& registry) {
    std::vector<const PoolRecord*> out;
    out.reserve(registry.pools.size());
    for (const auto& [id, record] : registry.pools) out.push_back(&record);
    std::ranges::sort(out, [](const PoolRecord* a, const PoolRecord* b) {
        return pool_order_less(*a, *b);
    });
    return out;
}

const PoolRecord* PoolRegistryWork::find(const Hash32& id) const {
    if (const auto it = changed_.find(id); it != changed_.end()) return &it->second;
    return base_->find(id);
}

PoolRecord* PoolRegistryWork::edit(const Hash32& id) {
    if (const auto it = changed_.find(id); it != changed_.end()) return &it->second;
    const PoolRecord* base = base_->find(id);
    if (!base) return nullptr;
    return &changed_.emplace(id, *base).first->second;
}

void PoolRegistryWork::insert_or_assign(PoolRecord record) {
    const Hash32 id = record.pool_id;
    if (!base_->find(id) && !changed_.contains(id)) ++added_;
    changed_.insert_or_assign(id, std::move(record));
}

bool pooled_mining_enabled(const ChainParams& params) {
    return params.features.pooled_mining_enabled && params.pools.enabled;
}

Status apply_confirmed_pool_actions(PoolRegistry& registry, const PoolTxActions& actions,
                                    const Hash32& txid, std::uint32_t height,
                                    const ChainParams& params) {
    const PoolsSettings& p = params.pools;
    for (const auto& [create, vout, value] : actions.creates) {
        const std::uint64_t price = VOVE_TRY(pool_create_price(params, create.capacity_slots));
        registry.pools.insert_or_assign(
            txid, PoolRecord{create.name, create.manager_address, txid, txid, price,
                             create.capacity_slots, height, create.commission_bps});
    }
    for (const auto& [top_up, vout, value] : actions.top_ups) {
        const auto it = registry.pools.find(top_up.pool_id);
        if (it == registry.pools.end()) continue;
        if (p.capacity_step_slots == 0) return fail(std::string(kPooledMiningDisabled));
        const std::uint32_t extra = top_up.extra_capacity_slots;
        if (extra == 0 || extra % p.capacity_step_slots != 0)
            return fail("invalid pool top-up capacity slots");
        std::uint64_t price = 0;
        if (__builtin_mul_overflow(p.capacity_step_atoms,
                                   std::uint64_t{extra / p.capacity_step_slots}, &price))
            return fail("pool top-up price overflow");
        PoolRecord& pool = it->second;
        std::uint32_t capacity = 0;
        if (__builtin_add_overflow(pool.capacity_slots, extra, &capacity))
            capacity = std::numeric_limits<std::uint32_t>::max();
        pool.capacity_slots = std::min(p.max_capacity_slots, capacity);
        if (__builtin_add_overflow(pool.total_paid_atoms, price, &pool.total_paid_atoms))
            pool.total_paid_atoms = std::numeric_limits<std::uint64_t>::max();
    }
    for (const auto& [change, vout, value] : actions.commissions) {
        const auto it = registry.pools.find(change.pool_id);
        if (it != registry.pools.end() && change.new_commission_bps <= it->second.commission_bps)
            it->second.commission_bps = change.new_commission_bps;
    }
    for (const auto& [rename, vout, value] : actions.renames) {
        const auto it = registry.pools.find(rename.pool_id);
        if (it != registry.pools.end() && rename.manager_address == it->second.manager_address)
            it->second.name = rename.new_name;
    }
    return {};
}

}  // namespace vove
