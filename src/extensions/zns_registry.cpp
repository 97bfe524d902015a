#include "extensions/zns_registry.h"

#include <algorithm>

#include "extensions/zns_marker.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "ledger/tx_checks.h"
#include "util/text.h"

namespace vove {
namespace {

NameRecord reserved_record(std::string name, const std::string& owner) {
    return NameRecord{std::move(name), owner, owner, Hash32{}, 0, 0};
}

bool is_reserved(std::span<const NameRecord> reserved, std::string_view name) {
    return std::ranges::any_of(reserved, [&](const NameRecord& r) { return r.name == name; });
}

// What every registry of one configuration shares: its reserved names and
// the protocol's parsed address. Blocks are judged one after another under
// one configuration, so a thread keeps the last it worked out.
struct RegistryBasis {
    ZnsSettings zns;
    PoolsSettings pools;
    FeatureSettings features;
    Result<std::shared_ptr<const std::vector<NameRecord>>> reserved;
    std::shared_ptr<const Result<Address>> protocol;
};

const RegistryBasis& registry_basis(const ChainParams& params) {
    thread_local std::optional<RegistryBasis> last;
    if (!last || !(last->zns == params.zns && last->pools == params.pools && last->features == params.features)) {
        Result<std::shared_ptr<const std::vector<NameRecord>>> reserved = fail("");
        if (auto names = reserved_zns_names(params)) reserved = std::make_shared<const std::vector<NameRecord>>(std::move(*names));
        else reserved = fail(std::move(names).error());
        last = RegistryBasis{params.zns, params.pools, params.features, std::move(reserved),
                             std::make_shared<const Result<Address>>(parse_address(params.zns.protocol_address))};
    }
    return *last;
}

std::uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

constexpr std::uint64_t kIndexBits = 0xffff'ffffu;

}  // namespace

std::size_t ZnsNames::slot_of(std::string_view name, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) return i;
        if ((slot >> 32) == tag && records_[(slot & kIndexBits) - 1].name == name) return i;
    }
}

const NameRecord* ZnsNames::find(std::string_view name) const {
    if (records_.empty()) return nullptr;
    const std::uint64_t slot = slots_[slot_of(name, name_hash(name))];
    return slot == 0 ? nullptr : &records_[(slot & kIndexBits) - 1];
}

ZnsNames::Place ZnsNames::place_for(std::string_view name) {
    if (2 * (records_.size() + 1) > slots_.size()) rebuild_index(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::uint64_t hash = name_hash(name);
    return {slot_of(name, hash), hash};
}

bool ZnsNames::insert(NameRecord record) {
    const std::string name = record.name;
    return *insert_new(name, [&]() -> Result<NameRecord> { return std::move(record); });
}

void ZnsNames::truncate(std::size_t count) {
    // Newest first: no record still held was placed after a slot freed
    // here, so clearing the slot breaks no probe sequence.
    while (records_.size() > count) {
        slots_[slot_of(records_.back().name, hashes_.back())] = 0;
        records_.pop_back();
        hashes_.pop_back();
    }
}

void ZnsNames::rebuild_index(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    // The names held are distinct: each takes the first free slot of its probe.
    for (std::size_t r = 0; r < records_.size(); ++r) {
        std::size_t i = hashes_[r] & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = (hashes_[r] >> 32 << 32) | (r + 1);
    }
}

bool ZnsNames::operator==(const ZnsNames& other) const {
    if (size() != other.size()) return false;
    return std::ranges::all_of(records_, [&](const NameRecord& r) {
        const NameRecord* theirs = other.find(r.name);
        return theirs != nullptr && *theirs == r;
    });
}

Result<std::vector<NameRecord>> reserved_zns_names(const ChainParams& params) {
    std::vector<NameRecord> reserved;
    if (!params.zns.enabled) return reserved;
    reserved.push_back(reserved_record(
        VOVE_TRY(validate_zns_name(params.zns.protocol_name, params.zns.max_label_chars)),
        params.zns.protocol_address));

    // The pools' treasury name is reserved only while pools run; a pools name
    // that fails the name rule reserves nothing rather than failing the service.
    const auto& pools = params.pools;
    if (pools.enabled && params.features.pooled_mining_enabled &&
        !trim_ws(pools.protocol_address).empty()) {
        auto name = validate_zns_name(pools.protocol_name, params.zns.max_label_chars);
        if (name && !is_reserved(reserved, *name))
            reserved.push_back(reserved_record(std::move(*name), pools.protocol_address));
    }
    return reserved;
}

const NameRecord* NameRegistry::find(std::string_view canonical) const {
    for (const NameRecord& r : *reserved_)
        if (r.name == canonical) return &r;
    return registered_->find(canonical);
}

std::vector<NameRecord> NameRegistry::sorted_records() const {
    std::vector<NameRecord> records = *reserved_;
    records.reserve(reserved_->size() + registered_->size());
    records.insert(records.end(), registered_->begin(), registered_->end());
    std::ranges::sort(records, {}, &NameRecord::name);
    return records;
}

Result<NameRegistry> build_name_registry(const ChainParams& params, const ZnsNames& registered) {
    const RegistryBasis& basis = registry_basis(params);
    if (!basis.reserved) return fail(basis.reserved.error());
    return NameRegistry(*basis.reserved, registered, basis.protocol);
}

Status fold_zns_block(ZnsNames& names, const Block& block, std::uint32_t height,
                      const ChainParams& params, std::span<const Hash32> txids) {
    const auto& zns = params.zns;
    if (!zns.enabled || height == 0 || height < zns.activation_height) return {};

    // An error takes back what the block added, so `names` is left as it was.
    const std::size_t held = names.size();
    std::optional<Error> error;
    for (std::size_t i = 1; i < block.transactions.size() && !error; ++i) {
        const Transaction& tx = block.transactions[i];
        std::optional<Hash32> txid;
        visit_zns_registrations(tx.outputs, params, [&](const ZnsRegistration& registration, std::size_t, std::uint64_t) {
            // Reserved names are worked out only for blocks that register something.
            const auto& reserved = registry_basis(params).reserved;
            if (!reserved) {
                error = reserved.error();
                return false;
            }
            const std::string& name = registration.name;
            if (is_reserved(**reserved, name)) return true;
            // A held name is skipped before it is priced.
            auto added = names.insert_new(name, [&]() -> Result<NameRecord> {
                const std::uint64_t price = VOVE_TRY(zns_price(zns, name));
                if (!txid) txid = i < txids.size() ? txids[i] : compute_txid(tx);
                return NameRecord{name, registration.address, zns.protocol_address, *txid, price, height};
            });
            if (!added) {
                error = std::move(added).error();
                return false;
            }
            return true;
        });
    }
    if (error) {
        names.truncate(held);
        return fail(std::move(*error));
    }
    return {};
}

Status validate_zns_registrations(const Transaction& tx, std::uint32_t height,
                                  const NameRegistry& registry, SeenZnsNames& seen,
                                  const ChainParams& params) {
    const auto& zns = params.zns;
    // The first registration and whether there is another: two are refused.
    std::size_t count = 0;
    std::string name;
    std::uint64_t marker_atoms = 0;
    visit_zns_registrations(tx.outputs, params, [&](const ZnsRegistration& registration, std::size_t, std::uint64_t value) {
        if (count++ == 0) {
            name = registration.name;
            marker_atoms = value;
        }
        return count < 2;
    });
    if (count == 0) return {};
    if (!zns.enabled || height < zns.activation_height)
        return fail(cat("ZNS transaction before activation height ", zns.activation_height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot register ZNS names");
    if (count > 1) return fail("a transaction may register exactly one ZNS name");

    if (marker_atoms != zns.marker_output_atoms)
        return fail(cat("ZNS marker output must be exactly ", zns.marker_output_atoms, " atom(s)"));
    if (registry.find(name)) return fail(cat("ZNS name already registered: ", name));
    // The name counts as seen in the block even when a later check refuses
    // this transaction.
    if (!seen.insert(name).second) return fail(cat("duplicate ZNS name in block: ", name));

    const std::uint64_t price = VOVE_TRY(zns_price(zns, name));
    if (!registry.protocol_address()) return fail(registry.protocol_address().error());
    const Address& protocol = *registry.protocol_address();
    if (protocol.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    const P2pkhScript script = p2pkh_script_for_hash(protocol.hash160);
    std::uint64_t paid = 0;
    for (const TxOut& out : tx.outputs) {
        // Saturates: a sum that large pays any price.
        if (std::ranges::equal(out.script_pubkey, script) &&
            __builtin_add_overflow(paid, out.value, &paid))
            paid = UINT64_MAX;
    }
    const std::uint64_t required =
        height >= zns.miner_split_activation_height ? price / 2 : price;
    if (paid < required) {
        if (required > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
        return fail(cat("ZNS underpayment for ", name, ": need ", format_coin_amount(required),
                        " ZAV to protocol, paid ", format_coin_amount(paid), " ZAV"));
    }
    return {};
}

}  // namespace vove
