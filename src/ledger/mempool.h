#pragma once
// The mempool: acceptance of one transaction against the chain's tip, batch
// admission, the priority order of transactions, and readmission after the
// chain under the mempool changed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/chain_params.h"
#include "ledger/block_checks.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// min(max(mempool.max_transactions, 1), 20000).
std::size_t mempool_limit(const ChainParams& params);

// Checks one transaction at the tip height plus one and appends it to the
// mempool; returns its txid. On error the chain is unchanged.
Result<Hash32> accept_to_mempool(LoadedChain& chain, Transaction tx, const ChainParams& params);

// Offers copies of the candidates in order (at most the mempool limit of
// them looked at, skipped ones included); returns the admitted ones.
std::vector<Transaction> admit_mempool_batch(LoadedChain& chain,
                                             std::span<const Transaction> candidates,
                                             const ChainParams& params);

// Priority classes: 0 pool share, 1 sale purchase, 2 infusion or melt,
// 3 YOV transfer or conversion, 4 Rurud claim, 5 library action, 16 other.
std::uint32_t tx_ordering_class(const FeatureHooks& hooks, const ChainParams& params,
                                const Transaction& tx);

// (class, txid); the txid compares as its lowercase hex text does.
struct TxOrderKey {
    std::uint32_t tx_class = 16;
    Hash32 txid{};
    auto operator<=>(const TxOrderKey&) const = default;
};

TxOrderKey tx_order_key(const FeatureHooks& hooks, const ChainParams& params, const Transaction& tx);
bool tx_order_less(const FeatureHooks& hooks, const ChainParams& params, const Transaction& a,
                   const Transaction& b);

// Replaces the mempool with the candidates that pass acceptance, offered in
// priority order in up to eight passes. Never fails.
void readmit_transactions(LoadedChain& chain, std::vector<Transaction> candidates,
                          const ChainParams& params);
// After a block: drops the mempool transactions whose txid the block holds
// (`mined`) and readmits the rest, as connect_block does.
void readmit_after_block(LoadedChain& chain, const TxidSet& mined, const ChainParams& params);
// Both mempools and the non-coinbase transactions of the old chain's blocks
// above the fork that the new chain lacks, each once.
std::vector<Transaction> collect_transactions_to_readmit(const ChainState& old_chain,
                                                         const ChainState& new_chain);

bool txid_not_in_set(const TxidSet& set, const Transaction& tx);
// Adds the txid; true when it was already there.
bool insert_txid_into_set(TxidSet& set, const Transaction& tx);
bool tx_has_txid(const Hash32& txid, const Transaction& tx);

}  // namespace vove
