#pragma once
// The pool registry: every pool created by a marker output, by pool id (the
// txid of the creating transaction), with its name, manager, capacity,
// commission and what it paid. The fold of the chain keeps it current
// (pools/fold.h); the rules judge against a working copy.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/chain_params.h"
#include "ledger/feature_hooks.h"
#include "ledger/records.h"
#include "pools/records.h"
#include "util/error.h"

namespace vove {

struct PoolRecord {
    std::string name;
    std::string manager_address;  // as the create record carried it (trimmed)
    Hash32 pool_id{};
    Hash32 create_txid{};         // always equal to pool_id
    std::uint64_t total_paid_atoms = 0;
    std::uint32_t capacity_slots = 0;
    std::uint32_t created_height = 0;
    std::uint16_t commission_bps = 0;
    bool operator==(const PoolRecord&) const = default;
};

struct PoolRegistry {
    // No defined order; lists that leave the registry are sorted with pool_order_less.
    std::unordered_map<Hash32, PoolRecord, Hash32Hasher> pools;
    const PoolRecord* find(const Hash32& id) const {
        const auto it = pools.find(id);
        return it == pools.end() ? nullptr : &it->second;
    }
    bool operator==(const PoolRegistry&) const = default;
};

// A registry with the changes of one block (or of a template's choices) on
// top of a base that is never changed: what the rules apply actions to.
class PoolRegistryWork {
public:
    explicit PoolRegistryWork(const PoolRegistry& base) : base_(&base) {}
    const PoolRecord* find(const Hash32& id) const;
    // The record to change in place (copied over on first change); null for an unknown id.
    PoolRecord* edit(const Hash32& id);
    void insert_or_assign(PoolRecord record);
    // Every pool ever created, base and changes.
    std::size_t size() const { return base_->pools.size() + added_; }

private:
    const PoolRegistry* base_;
    std::unordered_map<Hash32, PoolRecord, Hash32Hasher> changed_;
    std::size_t added_ = 0;
};

// Older pools first; within a block, the smaller pool id (stored byte order).
bool pool_order_less(const PoolRecord& a, const PoolRecord& b);
std::vector<const PoolRecord*> sorted_pools(const PoolRegistry& registry);

// True when pooled mining is switched on (both switches), whatever the height.
bool pooled_mining_enabled(const ChainParams& params);

// Applies the actions of one confirmed transaction as a chain replay does:
// creates, then top-ups, commission changes and renames, each kind in output
// order. Payments, authorization and marker values are not judged here (the
// block rules did that); top-ups clamp at max_capacity_slots, unknown pool
// ids, commission increases and renames by another manager text are
// ignored. Fails only with "invalid initial pool capacity slots", "pool
// create price overflow", "invalid pool top-up capacity slots" or "pool
// top-up price overflow".
Status apply_confirmed_pool_actions(PoolRegistry& registry, const PoolTxActions& actions,
                                    const Hash32& txid, std::uint32_t height,
                                    const ChainParams& params);

}  // namespace vove
