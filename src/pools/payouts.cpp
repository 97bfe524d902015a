#include "pools/payouts.h"

#include <algorithm>
#include <unordered_map>

#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/encoding.h"

namespace vove {
namespace {

// The same miners are paid block after block (a window holds hundreds of
// blocks), so each thread keeps the addresses it has already parsed,
// checksum included; only successes are kept, and a text that fails goes
// through the parse for its own error every time.
Result<Address> payout_address(const std::string& text, std::string_view prefix) {
    constexpr std::size_t kKept = 4096;
    thread_local std::unordered_map<std::string, Address> parsed;
    if (const auto it = parsed.find(text); it != parsed.end() && it->second.prefix == prefix)
        return it->second;
    Address address = VOVE_TRY(parse_network_address(text, prefix));
    if (parsed.size() >= kKept) parsed.clear();
    parsed.insert_or_assign(text, address);
    return address;
}

}  // namespace

Bytes pool_coinbase_script(std::uint32_t height, std::uint64_t extra_nonce, const Hash32& pool_id) {
    Bytes out;
    out.reserve(104);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(extra_nonce >> (8 * i)));
    std::string text = "/ZAV Core v1.4.8/POOLBLOCK1|";
    append_hash_hex(text, pool_id);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Result<PplnsPayout> compute_pplns_payout(const PoolRecord& pool,
                                         const ShareWindow::Weights* weights, u128 reward) {
    PplnsPayout payout;
    payout.pool_id = pool.pool_id;
    payout.manager_address = pool.manager_address;
    payout.commission_bps = pool.commission_bps;
    if (weights) {
        payout.entries.reserve(weights->size());
        for (const auto& [address, weight] : *weights) {
            if (weight == 0) continue;
            payout.entries.push_back(PplnsEntry{address, weight, 0});
            payout.total_weight += weight;
        }
    }
    if (payout.entries.empty()) return fail("pool has no shares in PPLNS window");

    u128 scaled = 0;
    if (__builtin_mul_overflow(reward, u128{pool.commission_bps}, &scaled))
        return fail("commission overflow");
    payout.commission = scaled / 10'000;
    if (payout.commission > reward) return fail("commission exceeds total");
    const u128 d = reward - payout.commission;
    payout.distributable = d;

    const u128 total = payout.total_weight;
    std::vector<std::pair<u128, std::size_t>> remainders;  // (remainder, entry index)
    remainders.reserve(payout.entries.size());
    u128 paid = 0;
    for (std::size_t i = 0; i < payout.entries.size(); ++i) {
        u128 product = 0;
        if (__builtin_mul_overflow(d, payout.entries[i].weight, &product))
            return fail("payout overflow");
        payout.entries[i].amount = product / total;
        remainders.emplace_back(product % total, i);
        if (__builtin_add_overflow(paid, payout.entries[i].amount, &paid))
            return fail("payout overflow");
    }
    if (paid > d) return fail("payout remainder underflow");
    u128 leftover = d - paid;
    // Entries are in address order, so the index breaks ties by address.
    std::ranges::sort(remainders, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [remainder, i] : remainders) {
        if (leftover == 0) break;
        if (payout.entries[i].amount == ~u128{0}) return fail("payout overflow");
        ++payout.entries[i].amount;
        --leftover;
    }
    return payout;
}

Result<std::vector<TxOut>> pool_payout_outputs(const PplnsPayout& payout, const ChainParams& params) {
    std::vector<TxOut> outputs;
    const auto pay = [&](const std::string& address, u128 amount) -> Status {
        const Address parsed = VOVE_TRY(payout_address(address, params.network.address_prefix));
        if (amount > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
        outputs.push_back(TxOut{static_cast<std::uint64_t>(amount), build_p2pkh_script(parsed)});
        return {};
    };
    if (payout.commission != 0) VOVE_CHECK(pay(payout.manager_address, payout.commission));
    for (const PplnsEntry& e : payout.entries)
        if (e.amount != 0) VOVE_CHECK(pay(e.address, e.amount));
    if (outputs.empty()) return fail("pool payout produced no outputs");
    return outputs;
}

Result<PplnsPayout> compute_pplns_payouts(const PoolRegistry& registry, const ShareWindow& window,
                                          const Hash32& pool_id, u128 reward) {
    const PoolRecord* pool = registry.find(pool_id);
    if (!pool) return fail("unknown pool_id for payout");
    return compute_pplns_payout(*pool, window.pool_weights(pool_id), reward);
}

Result<std::vector<TxOut>> pool_coinbase_outputs(const PoolRegistry& registry,
                                                 const ShareWindow& window, const Hash32& pool_id,
                                                 u128 reward, const ChainParams& params) {
    if (reward > ~std::uint64_t{0}) return fail("pool reward overflow");
    const PplnsPayout payout = VOVE_TRY(compute_pplns_payouts(registry, window, pool_id, reward));
    return pool_payout_outputs(payout, params);
}

}  // namespace vove
