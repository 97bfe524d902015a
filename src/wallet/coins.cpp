#include "wallet/coins.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "util/text.h"

namespace vove {
namespace {

struct Hash20Hasher {
    std::size_t operator()(const Hash20& h) const noexcept {
        std::uint64_t a;
        std::memcpy(&a, h.data(), 8);
        return static_cast<std::size_t>(a ^ OutPointHasher::seed());
    }
};

// The key hash of a wallet key's public key, in its compressed form.
Result<Hash20> public_key_hash(const WalletKey& key) {
    const Bytes raw = VOVE_TRY(decode_hex(key.public_key_hex));
    const auto compressed = compress_public_key(raw);
    if (!compressed) return fail("malformed public key");
    return hash160(*compressed);
}

}  // namespace

bool coin_is_mature(const CoinRecord& coin, std::uint32_t tip_height, std::uint32_t maturity) {
    if (!coin.is_coinbase) return true;
    const std::uint32_t depth = coin.height > tip_height ? 0 : tip_height - coin.height;
    return depth >= maturity;
}

Result<std::uint64_t> wallet_balance(std::span<const WalletKey> keys, const ChainState& state,
                                     std::uint32_t coinbase_maturity, bool include_immature) {
    // Two keys with one address give one entry, so each output counts once.
    std::unordered_set<Hash20, Hash20Hasher> owned;
    owned.reserve(keys.size());
    for (const WalletKey& key : keys) owned.insert(VOVE_TRY(parse_address(key.address)).hash160);
    const std::uint32_t tip = chain_tip_height(state);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    if (owned.empty()) return sum;
    for (const auto& [outpoint, coin] : state.utxos) {
        const auto hash = p2pkh_script_hash(coin.tx_out.script_pubkey);
        if (!hash || !owned.contains(*hash)) continue;
        if (!include_immature && !coin_is_mature(coin, tip, coinbase_maturity)) continue;
        const std::uint64_t value = coin.tx_out.value;
        sum = sum > kMax - value ? kMax : sum + value;
    }
    return sum;
}

OutPointSet pending_spent_outpoints(std::span<const Transaction> mempool) {
    OutPointSet spent;
    for (const Transaction& tx : mempool) {
        for (const TxIn& in : tx.inputs) {
            if (!in.previous_output.is_null()) spent.insert(in.previous_output);
        }
    }
    return spent;
}

std::size_t WalletKeyIndex::Hash20Hasher::operator()(const Hash20& h) const noexcept {
    return vove::Hash20Hasher{}(h);
}

WalletKeyIndex::WalletKeyIndex(std::span<const WalletKey> keys) : keys_(keys) {
    first_key_of_.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto hash = public_key_hash(keys[i]);
        if (!hash) {
            // Keys after the first unusable one can never be reached.
            first_bad_ = i;
            bad_error_ = std::move(hash).error();
            break;
        }
        first_key_of_.try_emplace(*hash, i);
    }
}

Result<const WalletKey*> WalletKeyIndex::find(std::span<const std::uint8_t> script) const {
    const auto hash = p2pkh_script_hash(script);
    if (!hash) return nullptr;
    // A lookup walks the keys in file order and ends at the first match or
    // the first unusable key, whichever comes first.
    const auto it = first_key_of_.find(*hash);
    if (it != first_key_of_.end()) return &keys_[it->second];
    if (first_bad_ != static_cast<std::size_t>(-1)) return fail(bad_error_);
    return nullptr;
}

Result<std::optional<WalletKey>> find_key_for_script(std::span<const WalletKey> keys,
                                                     std::span<const std::uint8_t> script) {
    const auto hash = p2pkh_script_hash(script);
    if (!hash) return std::optional<WalletKey>{};
    for (const WalletKey& key : keys) {
        if (VOVE_TRY(public_key_hash(key)) == *hash) return std::optional<WalletKey>(key);
    }
    return std::optional<WalletKey>{};
}

namespace {

// Walks the UTXO map once per pass, taking every eligible coin that the
// pass accepts, until the total reaches the target.
template <class... Passes>
Result<CoinSelection> select_in_passes(std::span<const WalletKey> keys, const ChainState& state,
                                       std::uint32_t coinbase_maturity, std::uint64_t target_atoms,
                                       std::string_view shortfall, const Passes&... passes) {
    const OutPointSet spent = pending_spent_outpoints(state.mempool);
    const std::uint32_t tip = chain_tip_height(state);
    // Each key's hash is derived once per selection, not once per coin.
    const WalletKeyIndex index(keys);
    CoinSelection selection;
    bool done = false;
    const auto walk = [&](const auto& accept) -> Status {
        for (const auto& [outpoint, coin] : state.utxos) {
            if (done) return {};
            if (spent.contains(outpoint)) continue;
            if (!coin_is_mature(coin, tip, coinbase_maturity)) continue;
            const Bytes& script = coin.tx_out.script_pubkey;
            if (!accept(script)) continue;
            const WalletKey* key = VOVE_TRY(index.find(script));
            if (key == nullptr) continue;
            if (selection.total_atoms > std::numeric_limits<std::uint64_t>::max() - coin.tx_out.value)
                return fail("selection overflow");
            selection.total_atoms += coin.tx_out.value;
            selection.coins.push_back(SelectedCoin{outpoint, coin.tx_out.value, script, coin.height,
                                                   coin.is_coinbase, *key});
            if (selection.total_atoms >= target_atoms) done = true;
        }
        return {};
    };
    for (const Status& pass : {walk(passes)...}) VOVE_CHECK(pass);
    if (selection.total_atoms >= target_atoms) return selection;
    return fail(std::string(shortfall));
}

}  // namespace

Result<CoinSelection> select_spendable_coins(
    std::span<const WalletKey> keys, const ChainState& state, std::uint32_t coinbase_maturity,
    std::uint64_t target_atoms, std::optional<std::span<const std::uint8_t>> required_script) {
    return select_in_passes(
        keys, state, coinbase_maturity, target_atoms,
        required_script ? kInsufficientOnSource : kInsufficientBalance,
        [&](const Bytes& script) { return !required_script || std::ranges::equal(script, *required_script); });
}

Result<CoinSelection> select_spendable_coins_preferring(
    std::span<const WalletKey> keys, const ChainState& state, std::uint32_t coinbase_maturity,
    std::uint64_t target_atoms, std::span<const std::uint8_t> preferred_script) {
    return select_in_passes(
        keys, state, coinbase_maturity, target_atoms, kInsufficientBalance,
        [&](const Bytes& script) { return std::ranges::equal(script, preferred_script); },
        [&](const Bytes& script) { return !std::ranges::equal(script, preferred_script); });
}

std::vector<WalletKey> wallet_keys_by_preference(const WalletFile& wallet) {
    std::vector<WalletKey> ordered;
    ordered.reserve(wallet.keys.size());
    const WalletKey* first = default_wallet_key(wallet);
    if (first != nullptr) ordered.push_back(*first);
    for (const WalletKey& key : wallet.keys) {
        if (&key != first) ordered.push_back(key);
    }
    return ordered;
}

std::vector<TxIn> inputs_from_selected_coins(std::span<const SelectedCoin> coins) {
    std::vector<TxIn> inputs;
    inputs.reserve(coins.size());
    for (const SelectedCoin& coin : coins) inputs.push_back(TxIn{coin.outpoint, {}, 0xffffffffu});
    return inputs;
}

}  // namespace vove
