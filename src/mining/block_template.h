#pragma once
// Choosing the transactions of a new block, and assembling a block around
// them that passes every rule of connecting it except the proof of work.
//
// Candidates are taken from the mempool in priority order and each is tried
// against the state that the transactions chosen before it left: a spend of
// an output created by an earlier choice, or of one an earlier choice already
// spent, is judged against that. A candidate that fails any check is skipped
// without a trace; nothing in the chain state or in any file changes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// The candidates' signatures found valid while the template was chosen.
struct TemplateSignatures;

struct BlockTemplate {
    // Copies of the chosen mempool transactions, in the order chosen; never the coinbase.
    std::vector<Transaction> transactions;
    // Sum of (fee - melt burn) over the chosen transactions, saturating.
    std::uint64_t total_fees = 0;
    // Each chosen transaction's own (fee - melt burn), in the same order.
    std::vector<std::uint64_t> net_fees;
    // Lets assemble_block check the block without verifying the chosen
    // transactions' signatures a second time (none for a hand-made template).
    std::shared_ptr<const TemplateSignatures> signatures;
};

// How many candidates one template looks at, chosen or skipped:
// min(max(2 * limit, 256), 2048), the product saturating.
std::size_t template_examination_budget(std::uint64_t max_block_transactions);

// The transactions for the block at `height` on top of `chain` (as loaded
// from chain.json). At most consensus.max_block_transactions - 1 are chosen
// (one place stays for the coinbase). `miner_address` is the block's payee
// (none for a pool block); second-asset fees are credited to it while
// candidates are judged. Fails only when the chain's feature state cannot be
// rebuilt.
Result<BlockTemplate> select_block_template_txs(const LoadedChain& chain, const Config& config,
                                                std::uint32_t height,
                                                const std::optional<std::string>& miner_address);

// The reward of the block at `height`: its subsidy (halved every
// consensus.subsidy_halving_interval blocks after block 1) plus the fees.
// "reward overflow" when the sum does not fit.
Result<std::uint64_t> block_reward(const Config& config, std::uint32_t height,
                                   std::uint64_t total_fees);

// What the nonce search starts from: a block whose header has nonce 0.
struct AssembledBlock {
    Block block;
    std::uint64_t total_fees = 0;  // of the transactions kept
};

// Builds the solo-mined block at `height` on `chain`'s tip (the coinbase
// paying the reward to `miner` with `extra_nonce`, then the template's
// transactions; version, previous hash, `time`, required bits, nonce 0) and
// checks it with every rule of connecting it except the proof of work. When
// it fails, the transactions that break a rule of the whole block are left
// out, one by one in template order, with the reward recomputed; when even
// the coinbase alone fails, that error is returned.
Result<AssembledBlock> assemble_block(const LoadedChain& chain, const Config& config,
                                      std::uint32_t height, const Address& miner,
                                      std::uint64_t extra_nonce, const BlockTemplate& tmpl,
                                      std::uint32_t time);

// The coinbase of a block for its reward (subsidy plus the fees of the
// transactions kept): the solo miner's pays one key, a pool block's pays
// the pool's PPLNS split.
using CoinbaseForReward = std::function<Result<Transaction>(std::uint64_t reward)>;

// assemble_block with any coinbase: the same checks and the same fallback,
// the coinbase built again for each reward tried.
Result<AssembledBlock> assemble_block_with(const LoadedChain& chain, const Config& config,
                                           std::uint32_t height, const CoinbaseForReward& coinbase,
                                           const BlockTemplate& tmpl, std::uint32_t time);

}  // namespace vove
