#pragma once
// Fork choice: whether a list of blocks (a whole chain, or a segment that
// starts at some height) replaces the local chain. A candidate is always
// rebuilt and validated from its genesis block; more work wins, then the
// longer tip, then (only for a trusted source) a different tip. On mainnet a
// longer chain that agrees at the checkpoint block also wins (for a segment
// starting at most one block past it). No lock is taken: the
// caller holds whatever guards the state.

#include <cstdint>
#include <vector>

#include "config/chain_params.h"
#include "ledger/chain_state.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// A fully validated state of the blocks (its mempool empty).
Result<LoadedChain> build_candidate_chain(std::vector<Block> blocks, const ChainParams& params,
                                          const FeatureHooks& hooks);

// Adopts the chain when it wins; the transactions of both mempools and of the
// abandoned blocks are readmitted to the new chain. On an error or a no the
// state is unchanged.
Result<bool> adopt_candidate_if_more_work(LoadedChain& state, std::vector<Block> blocks,
                                          const ChainParams& params, bool trusted);

// A segment starting at `start_height`: a whole chain (0), a tip extension
// (the block count), or a fork inside the chain.
Result<bool> accept_chain_segment(LoadedChain& state, std::uint32_t start_height,
                                  std::vector<Block> blocks, const ChainParams& params, bool trusted);

// accept_chain_segment of a segment whose first `held` blocks the caller
// knows to equal the blocks of `state` at their heights, given without them
// (`rest` is the segment from start_height + held): the same outcome, without
// the caller building or the call comparing the blocks it already has.
Result<bool> accept_chain_segment_after_held(LoadedChain& state, std::uint32_t start_height,
                                             std::size_t held, std::vector<Block> rest, const ChainParams& params,
                                             bool trusted);

}  // namespace vove
