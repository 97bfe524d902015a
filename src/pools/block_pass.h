#pragma once
// The pool pass over the transactions of one block, on top of the fold of
// the chain below it: pool actions go into a working registry and shares
// into a working window, so that later transactions of the block see the
// earlier ones. The block rule runs it over a whole block; the template runs
// it candidate by candidate, so that it never picks what the block would
// refuse (two creates past the pool limit, two new miners for one slot,
// shares past the per-block limit).

#include <cstdint>
#include <span>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "pools/fold.h"
#include "pools/records.h"
#include "pools/registry.h"
#include "pools/rules.h"
#include "pools/shares.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

class PoolBlockPass {
public:
    // `fold` is the fold of `blocks` and must outlive the pass; `tip_hash`,
    // when given, is the hash of the last of `blocks` (and must outlive it).
    PoolBlockPass(const PoolFold& fold, std::span<const Block> blocks, std::uint32_t height,
                  NameMarkerProbe names, const Hash32* tip_hash = nullptr);

    // One transaction after the coinbase, in block order. `fee` is its fee
    // as the input check computed it against `coins` (the UTXO set with the
    // block's earlier transactions applied); `actions` its pool actions.
    // Nothing changes unless every rule passed.
    Status check_tx(const Transaction& tx, const PoolTxActions& actions, std::uint64_t fee,
                    const CoinView& coins, const ChainParams& params);

    const PoolRegistryWork& registry() const { return registry_; }

private:
    std::span<const Block> blocks_;
    std::uint32_t height_;
    NameMarkerProbe names_;
    const Hash32* tip_hash_;
    PoolRegistryWork registry_;
    ShareWindowView window_;
    std::uint64_t shares_ = 0;
};

// The pool state a template keeps across its candidates: a block pass over
// the chosen ones.
class PoolTemplateState {
public:
    PoolTemplateState(const PoolFold& fold, std::span<const Block> blocks, std::uint32_t height,
                      NameMarkerProbe names)
        : pass_(fold, blocks, height, names), height_(height) {}
    // The candidate against the block so far; taken into it on success.
    Status check_candidate(const Transaction& tx, const CoinView& coins, const ChainParams& params);

private:
    PoolBlockPass pass_;
    std::uint32_t height_;
};

}  // namespace vove
