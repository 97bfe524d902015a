#pragma once
// The full open of a chain.json as a pipeline: the text is read window by
// window (ledger/chain_file.h), each copied out of the file into a buffer
// that goes round once its window is read; read windows go to the signature
// verification across cores while the next is read, and verified windows to
// the ordered checks, which connect each block onto the fold and the coins.
// The blocks move straight into the state, so the text, the parsed record
// and the state never exist whole side by side.
//
// It only ever succeeds with exactly the chain the plain open (the whole
// text read, then rebuild_chain_state) would give. On anything else (a text
// laid out otherwise, an element that does not read, a coin list not in the
// stored order, any failed rule) it gives none and the caller takes the plain
// open, whose error is then the one reported, with its text and position.

#include <cstddef>
#include <optional>
#include <span>

#include "config/chain_params.h"
#include "ledger/chain_draft.h"
#include "ledger/feature_hooks.h"
#include "platform/files.h"
#include "util/error.h"

namespace vove {

// The digests of a block that its reader works out as it reads it.
struct BlockDigests {
    const Hash32* tip_hash = nullptr;    // of the block below it
    const Hash32* block_hash = nullptr;  // its own
    std::span<const Hash32> txids;       // of all its transactions, in order
};

// Connects block h of `blocks` onto `features` and `utxos` (the fold and
// coins of the blocks below it) with every rule of connecting a block.
// Digests not given are worked out.
Status replay_block(std::span<const Block> blocks, std::size_t h, FeatureState& features, UtxoMap& utxos,
                    const ChainParams& config, const FeatureHooks& hooks, const BlockDigests& digests = {});

// The pipelined open of the mapped chain.json (read through read_at, the
// mapping left untouched); the caller holds the data-directory lock that
// keeps writers out while the text is read. Given a draft, the text of each
// run of blocks, then of stored coins, goes to it once the run is checked
// (the workers write the text as they read the run), for a caller about to
// save what it opens.
std::optional<LoadedChain> open_chain_pipelined(const platform::MappedFile& text, const ChainParams& config,
                                                const FeatureHooks& hooks, ChainJsonDraft* draft = nullptr);

// Text cut per batch: about 256 KiB (some 35 blocks of a plain chain), so
// the text in flight (a batch per worker) is small beside the state, yet
// each batch is worth a worker's turn.
inline constexpr std::size_t kOpenWindowBytes = std::size_t{256} << 10;
// The window in use: kOpenWindowBytes, or what a test set to cross window
// boundaries on short chains (0 restores the default).
std::size_t open_window_bytes();
void set_open_window_bytes_for_testing(std::size_t bytes);

}  // namespace vove
