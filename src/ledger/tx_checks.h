#pragma once
// The checks every non-coinbase transaction passes before it enters a block
// or the mempool, and the one operation that changes a UTXO map.
//
// check_tx_inputs holds the coin-level Rurud rules too: a vault output must
// carry exactly its campaign's coins, and a claim spends a vault with the
// claim code as its only authorisation.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

inline constexpr std::size_t kMaxTxOutputs = 260;

// Read access to coins: a UTXO map itself, or one with pending changes on top.
class CoinView {
public:
    virtual const CoinRecord* find(const OutPoint& outpoint) const = 0;

protected:
    ~CoinView() = default;
};

class UtxoMapView final : public CoinView {
public:
    explicit UtxoMapView(const UtxoMap& map) : map_(map) {}
    const CoinRecord* find(const OutPoint& outpoint) const override {
        const auto it = map_.find(outpoint);
        return it == map_.end() ? nullptr : &it->second;
    }

private:
    const UtxoMap& map_;
};

// A UTXO map with the changes of some transactions on top, without copying
// the map: what a block check works on. `apply` has the rules and messages
// of apply_tx_to_utxo; `commit_to` carries the changes into a map.
class UtxoOverlay final : public CoinView {
public:
    explicit UtxoOverlay(const UtxoMap& base) : base_(base) {}
    const CoinRecord* find(const OutPoint& outpoint) const override;
    Status apply(const Transaction& tx, std::uint32_t height, bool is_coinbase,
                 const Hash32* txid = nullptr);
    void commit_to(UtxoMap& map) const;

private:
    const UtxoMap& base_;
    UtxoMap created_;
    std::unordered_set<OutPoint, OutPointHasher> spent_;
};

// The version of a pool share: a miner's proof of work for its pool, carried
// as a transaction that moves no coins.
inline constexpr std::uint32_t kPoolShareTxVersion = 0x5A415653u;

// Version 0x5A415653, exactly one input spending the null outpoint, no outputs.
bool is_pool_share_tx(const Transaction& tx);

struct Address;
// tx_spends_from_address over a coin view: true when an input spends a coin
// (absent outpoints skipped) paying exactly the address's
// pay-to-public-key-hash script. The authorisation of every marker record.
bool tx_spends_from_address(std::span<const TxIn> inputs, const CoinView& coins,
                            const Address& address);

// A version other than the pool-share version, exactly one input, and that
// input spends the null outpoint.
bool is_coinbase_shaped(const Transaction& tx);

// Shape, output count, duplicate inputs and output amounts against the money
// ceiling `max_money`.
Status check_transaction_sanity(const Transaction& tx, std::uint64_t max_money);

// The sanity check, then the inputs against `utxos` at block height `height`;
// returns the fee (0 for a coinbase-shaped or pool-share transaction and for
// Rurud claims). Reads `utxos` only.
Result<std::uint64_t> check_tx_inputs(const Transaction& tx, const UtxoMap& utxos,
                                      std::uint32_t height, const ChainParams& params);
Result<std::uint64_t> check_tx_inputs(const Transaction& tx, const CoinView& coins,
                                      std::uint32_t height, const ChainParams& params);

// Exactly one input whose signature script is a Rurud claim record.
bool is_blast_claim_tx(std::span<const TxIn> inputs, std::string_view address_prefix);

// Removes the spent outpoints (unless a coinbase) and adds the outputs. On
// error the map may be half-changed: apply to a copy and drop it on error.
// `txid` may pass the transaction's txid when the caller already has it.
Status apply_tx_to_utxo(const Transaction& tx, UtxoMap& utxos, std::uint32_t height,
                        bool is_coinbase, const Hash32* txid = nullptr);

// The value when `ok`, else an error with `message`.
template <class T>
Result<T> bool_to_error(bool ok, T value, std::string_view message) {
    if (!ok) return fail(std::string(message));
    return value;
}

}  // namespace vove
