#pragma once
// What the wallet owns in a chain state: balances, the choice of coins a new
// transaction spends, and the inputs that spend them. Nothing here reads a
// file or takes a lock.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ledger/chain_state.h"
#include "ledger/records.h"
#include "util/error.h"
#include "wallet/wallet_file.h"

namespace vove {

// One output chosen for spending, with a copy of its coin and of its key.
struct SelectedCoin {
    OutPoint outpoint;
    std::uint64_t value = 0;
    Bytes script_pubkey;
    std::uint32_t height = 0;
    bool is_coinbase = false;
    WalletKey key;
    bool operator==(const SelectedCoin&) const = default;
};

// Input i of a wallet-built transaction spends coins[i].
struct CoinSelection {
    std::vector<SelectedCoin> coins;
    std::uint64_t total_atoms = 0;
    bool operator==(const CoinSelection&) const = default;
};

using OutPointSet = std::unordered_set<OutPoint, OutPointHasher>;

inline constexpr std::string_view kInsufficientBalance =
    "insufficient spendable balance; wait for pending txs to confirm or lower the amount";
inline constexpr std::string_view kInsufficientOnSource =
    "insufficient spendable ZAV on the required source address; wait for pending txs to confirm "
    "or send tiny ZAV dust to that same address";

// A coinbase output is spendable once the tip is `maturity` blocks above it.
bool coin_is_mature(const CoinRecord& coin, std::uint32_t tip_height, std::uint32_t maturity);

// Atoms held by the keys' addresses in the UTXO set (the mempool is not
// consulted). The sum saturates at the u64 maximum instead of wrapping, so a
// money-supply check on the result still fires. Fails with parse_address's
// error for a key whose address does not parse.
Result<std::uint64_t> wallet_balance(std::span<const WalletKey> keys, const ChainState& state,
                                     std::uint32_t coinbase_maturity, bool include_immature);

// Every outpoint that a mempool transaction spends (null outpoints left out).
OutPointSet pending_spent_outpoints(std::span<const Transaction> mempool);

// The key hashes of a wallet's keys, derived once from their public keys,
// for matching many output scripts. A key whose public key is unusable keeps
// its error, which a lookup reaching it returns.
class WalletKeyIndex {
public:
    explicit WalletKeyIndex(std::span<const WalletKey> keys);
    // The first key (file order) owning a pay-to-public-key-hash script; none
    // for any other script or when no key owns it.
    Result<const WalletKey*> find(std::span<const std::uint8_t> script) const;

private:
    struct Hash20Hasher {
        std::size_t operator()(const Hash20& h) const noexcept;
    };
    std::span<const WalletKey> keys_;
    // Each key hash with the first key (file order) that has it.
    std::unordered_map<Hash20, std::size_t, Hash20Hasher> first_key_of_;
    // The first key whose public key is unusable, with its error.
    std::size_t first_bad_ = static_cast<std::size_t>(-1);
    Error bad_error_;
};

// find_key_for_script for one script: the owning key (a copy), none, or
// the hex decoder's error / "malformed public key" for the first unusable key.
Result<std::optional<WalletKey>> find_key_for_script(std::span<const WalletKey> keys,
                                                     std::span<const std::uint8_t> script);

// Walks the UTXO map in its own order and takes every eligible coin (not
// spent by the mempool, mature, paying `required_script` when given, owned
// by a key) until the total reaches `target_atoms`.
Result<CoinSelection> select_spendable_coins(
    std::span<const WalletKey> keys, const ChainState& state, std::uint32_t coinbase_maturity,
    std::uint64_t target_atoms,
    std::optional<std::span<const std::uint8_t>> required_script = std::nullopt);

// select_spendable_coins over every key, taking the coins that pay
// `preferred_script` first: a record that must be authorised by one address
// then spends from it whenever that address holds coins.
Result<CoinSelection> select_spendable_coins_preferring(
    std::span<const WalletKey> keys, const ChainState& state, std::uint32_t coinbase_maturity,
    std::uint64_t target_atoms, std::span<const std::uint8_t> preferred_script);

// The keys, default first, then the others in file order.
std::vector<WalletKey> wallet_keys_by_preference(const WalletFile& wallet);

// One input per coin, in order: empty signature script, sequence 0xffffffff.
std::vector<TxIn> inputs_from_selected_coins(std::span<const SelectedCoin> coins);

}  // namespace vove
