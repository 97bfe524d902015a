#pragma once
// The name registry: the names the configuration reserves and the names that
// blocks registered, with the rule every registering transaction must pass.
//
// Registrations are folded block by block (the first registration of a name
// wins, later ones of the same name are ignored); reserved names come from
// the configuration alone and are consulted first, so a registration of a
// reserved name is never folded in.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/chain_params.h"
#include "ledger/address.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

struct NameRecord {
    std::string name;              // canonical, also the registry key
    std::string address;           // owner text as the marker wrote it
    std::string protocol_address;  // the service's treasury as configured
    Hash32 txid{};                 // all zero for a reserved name
    std::uint64_t price_atoms = 0;  // under the current configuration; 0 when reserved
    std::uint32_t height = 0;       // 0 for a reserved name
    bool operator==(const NameRecord&) const = default;
};

// Names registered by blocks, in the order they were registered, with a
// flat index by canonical name. Every registration a replay meets is looked
// up among all the chain's names, and is usually new: a lookup reads one
// slot of the index, and a record only when the slot's hash bits match, where
// a node-based map walks a chain of nodes spread over the heap. No reader
// depends on the order; listings sort.
class ZnsNames {
public:
    const NameRecord* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Adds `record` unless its name is held; whether it was added.
    bool insert(NameRecord record);
    // Adds the record that `make()` builds (a Result<NameRecord> named
    // `name`) unless `name` is held, probing once: whether it was added, or
    // the error `make` gave (then nothing is added).
    template <class Make>
    Result<bool> insert_new(std::string_view name, Make&& make) {
        const Place place = place_for(name);
        if (slots_[place.slot] != 0) return false;
        records_.push_back(VOVE_TRY(make()));
        hashes_.push_back(place.hash);
        slots_[place.slot] = (place.hash >> 32 << 32) | records_.size();
        return true;
    }
    // Forgets every record added after the first `count`.
    void truncate(std::size_t count);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    std::deque<NameRecord>::const_iterator begin() const { return records_.begin(); }
    std::deque<NameRecord>::const_iterator end() const { return records_.end(); }
    // The same records, in any order.
    bool operator==(const ZnsNames& other) const;

private:
    // The slot of `name` (hashed `hash`): its record's, or the empty one
    // where it would go.
    std::size_t slot_of(std::string_view name, std::uint64_t hash) const;
    // The slot of `name` once the index has room for one more record, and
    // the name's hash.
    struct Place {
        std::size_t slot;
        std::uint64_t hash;
    };
    Place place_for(std::string_view name);
    void rebuild_index(std::size_t slots);

    // A deque: growing never moves a record, so the chain's names are
    // written once each.
    std::deque<NameRecord> records_;
    // Each record's name hashed, so that growing the index or dropping
    // records never hashes a name again.
    std::vector<std::uint64_t> hashes_;
    // Linear probing over a power of two of slots, at most half full. A
    // slot holds the record's index + 1 in its low 32 bits (0: empty) and
    // the high 32 bits of its name's hash above them.
    std::vector<std::uint64_t> slots_;
};

// Canonical names registered by earlier transactions of the block being built
// or checked.
using SeenZnsNames = std::unordered_set<std::string>;

// The configuration's reserved names: none while the service is off, else
// `zns.protocol_name` (its name-rule error is returned) and, with pools on and
// a pools treasury set, `pools.protocol_name` unless it fails the name rule or
// is the same name.
Result<std::vector<NameRecord>> reserved_zns_names(const ChainParams& params);

// Reserved names over folded registrations; holds a reference to `registered`.
class NameRegistry {
public:
    NameRegistry(std::vector<NameRecord> reserved, const ZnsNames& registered, Result<Address> protocol)
        : reserved_(std::make_shared<const std::vector<NameRecord>>(std::move(reserved))),
          registered_(&registered),
          protocol_(std::make_shared<const Result<Address>>(std::move(protocol))) {}
    NameRegistry(std::shared_ptr<const std::vector<NameRecord>> reserved, const ZnsNames& registered,
                 std::shared_ptr<const Result<Address>> protocol)
        : reserved_(std::move(reserved)), registered_(&registered), protocol_(std::move(protocol)) {}

    const NameRecord* find(std::string_view canonical) const;
    // Every record, sorted by name (bytewise).
    std::vector<NameRecord> sorted_records() const;
    // `zns.protocol_address` parsed once for every registration judged
    // against this registry, or its parse error.
    const Result<Address>& protocol_address() const { return *protocol_; }

private:
    // Shared by the registries built under one configuration.
    std::shared_ptr<const std::vector<NameRecord>> reserved_;
    const ZnsNames* registered_;
    std::shared_ptr<const Result<Address>> protocol_;
};

// The registry of a configuration over `registered`.
Result<NameRegistry> build_name_registry(const ChainParams& params, const ZnsNames& registered);

// Folds the registrations of `block` (at `height`, already checked) into
// `names`: nothing from the genesis block, blocks below the activation height,
// coinbases or while the service is off; reserved and known names are skipped.
// "ZNS price overflow" and the reserved names' errors are returned; `names`
// is then unchanged. `txids`, when given, are the block's transactions' ids
// in order.
Status fold_zns_block(ZnsNames& names, const Block& block, std::uint32_t height,
                      const ChainParams& params, std::span<const Hash32> txids = {});

// The name rule of one transaction at `height`, in order: activation,
// coinbase, one registration per transaction, marker value, a name not yet
// registered, a name not yet seen in this block (inserted into `seen` here),
// its price, and the protocol's payment.
Status validate_zns_registrations(const Transaction& tx, std::uint32_t height,
                                  const NameRegistry& registry, SeenZnsNames& seen,
                                  const ChainParams& params);

}  // namespace vove
