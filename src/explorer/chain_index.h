#pragma once
// What the explorer's views look up in one loaded chain: block hashes,
// txids and where each transaction sits, every output with its spender, and
// per address its sums, history and coins. Built at most once per loaded
// chain, each part only when a view first asks for it, and shared read-only
// by every request that sees the same chain.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "extensions/zns_registry.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "platform/once.h"
#include "util/error.h"

namespace vove {

// Sums of atoms shown by the explorer hold at the u64 top instead of
// wrapping: the mempool in chain.json is not re-validated when loaded.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A confirmed transaction: its block height and its index in the block.
struct TxPlace {
    std::uint32_t height = 0;
    std::uint32_t index = 0;
    bool operator==(const TxPlace&) const = default;
};

// One output of a confirmed transaction and the last confirmed transaction
// (in chain order) that spends it.
struct IndexedOutput {
    TxPlace place;
    std::uint32_t vout = 0;
    std::optional<TxPlace> spender;
};

// One chain entry of an address's history: an output received, or that
// output spent (then `tx` is the spender).
struct AddressEvent {
    bool spent = false;
    std::uint32_t height = 0;  // block of `tx`
    TxPlace tx;                // the creating transaction, or the spender
    OutPoint outpoint;         // the output
    std::uint64_t value = 0;
    bool coinbase = false;     // the output came from a coinbase
};

// Everything the chain says about one address text.
struct AddressSummary {
    std::uint64_t received_atoms = 0;  // all sums saturate
    std::uint64_t spent_atoms = 0;
    std::uint64_t balance_atoms = 0;
    std::uint64_t immature_atoms = 0;
    // Newest block first; equal heights by txid, then received before spent,
    // then by output.
    std::vector<AddressEvent> history;
    // The unspent ones ("received" events of coins no one spent), same order.
    std::vector<AddressEvent> coins;
};

// Whole-chain figures of the summary view.
struct ChainFigures {
    std::uint64_t confirmed_txs = 0;
    std::uint64_t utxo_count = 0;
    std::uint64_t supply_atoms = 0;  // saturating
    std::string total_work_hex;      // "0" when zero or not computable
};

class ExplorerChain {
public:
    // The configuration gives the address prefix, the coinbase maturity and
    // the feature rules of the indexes.
    ExplorerChain(std::shared_ptr<const LoadedChain> chain, const Config& config);

    const LoadedChain& loaded() const { return *chain_; }
    const ChainState& state() const { return chain_->state; }
    // The fold of the chain's blocks (feature registries read it).
    const FeatureState& features() const { return chain_->features; }
    std::span<const Block> blocks() const { return chain_->state.blocks; }
    // Number of blocks − 1, 0 for none.
    std::uint32_t tip_height() const;
    const std::string& address_prefix() const { return prefix_; }

    const Hash32& block_hash(std::uint32_t height) const;
    // Hash of the last block, 32 zero bytes for a chain without blocks.
    Hash32 tip_hash() const;
    // The lowest height holding this hash.
    std::optional<std::uint32_t> find_block(const Hash32& hash) const;

    const Hash32& txid(TxPlace place) const;
    const Transaction& tx(TxPlace place) const;
    // The first place in chain order.
    std::optional<TxPlace> find_tx(const Hash32& txid) const;
    // Txids of the mempool, in admission order.
    const std::vector<Hash32>& mempool_txids() const;

    // A confirmed output; none for outputs of the mempool or of nothing.
    const IndexedOutput* output(const OutPoint& outpoint) const;
    // The chain's view of an address text, matched byte for byte with the
    // canonical text of output scripts; none when no output pays it.
    const AddressSummary* address(std::string_view text) const;

    const ChainFigures& figures() const;

    // The names registered by the blocks, or the registry replay's error.
    const Result<ZnsNames>& registered_names() const;

private:
    void build_ids() const;
    void build_outputs() const;
    void build_addresses() const;
    void build_figures() const;

    std::shared_ptr<const LoadedChain> chain_;
    Config config_;
    std::string prefix_;
    std::uint32_t maturity_;

    mutable platform::OnceFlag ids_once_, outputs_once_, addresses_once_, figures_once_, names_once_;
    mutable std::vector<Hash32> block_hashes_;
    mutable std::unordered_map<Hash32, std::uint32_t, Hash32Hasher> height_by_hash_;
    mutable std::vector<std::vector<Hash32>> txids_;  // per block, in block order
    mutable std::unordered_map<Hash32, TxPlace, Hash32Hasher> place_by_txid_;
    mutable std::vector<Hash32> mempool_txids_;
    mutable std::unordered_map<OutPoint, IndexedOutput, OutPointHasher> outputs_;
    mutable std::unordered_map<std::string, AddressSummary> addresses_;
    mutable ChainFigures figures_;
    mutable Result<ZnsNames> names_;
};

}  // namespace vove
