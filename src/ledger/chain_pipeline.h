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
//
// The same split serves a chain that arrives in pages (a seed's full chain):
// a BlockPreparer prepares each page as it comes, and the build checks the
// prepared runs in order once the last page is in.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "config/chain_params.h"
#include "ledger/chain_draft.h"
#include "ledger/feature_hooks.h"
#include "ledger/loaded_chain.h"
#include "ledger/signature_cache.h"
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
                    const ChainParams& params, const FeatureHooks& hooks, const BlockDigests& digests = {});

// A run of consecutive blocks with what each block gives on its own, worked
// out ahead of the checks in order and on any thread: its hash, its
// transactions' ids, the signatures that verify, and the features' records.
// The checks in order then hash nothing again and do no curve arithmetic.
struct PreparedBlocks {
    std::vector<Block> blocks;
    std::vector<Hash32> hashes;
    std::vector<Hash32> txids;
    std::vector<std::size_t> first_txid;  // where each block's ids begin
    VerifiedSignatures verified;
    std::unique_ptr<PrereadRecords> records;

    // Appends a block with its hash and ids.
    void add(Block block);
    // The digests of block i, whose parent's hash is `below`.
    BlockDigests digests(std::size_t i, const Hash32* below) const;
};

// Verifies the run's signatures and reads its records ahead, on the calling
// thread alone (for callers that spread whole runs over the cores).
void finish_preparing(PreparedBlocks& run, const FeatureHooks& hooks, const ChainParams& params);

// Prepares blocks in the background, in the order they are added, while
// the caller goes on (a chain that arrives page by page): each batch is cut
// into runs spread over the cores, and, given a draft, the runs' text goes
// to it in order. Without a thread of its own it prepares on the caller's.
class BlockPreparer {
public:
    // `hooks`, `params` and `draft` outlive the preparer.
    BlockPreparer(const FeatureHooks& hooks, const ChainParams& params, ChainJsonDraft* draft);
    // Stops after the batch in hand; the rest is dropped.
    ~BlockPreparer();
    BlockPreparer(const BlockPreparer&) = delete;
    BlockPreparer& operator=(const BlockPreparer&) = delete;

    void add(std::vector<Block> blocks);
    // How many blocks have been added.
    std::size_t added() const { return added_; }
    // The next run in order, once prepared; none once every run of the
    // batches added so far has been taken.
    std::optional<PreparedBlocks> next();

    // Blocks per run: a core's share of a page of a few hundred blocks.
    static constexpr std::size_t kRunBlocks = 64;

private:
    struct Shared;
    void prepare(std::vector<Block> blocks);
    void work();
    const FeatureHooks& hooks_;
    const ChainParams& params_;
    ChainJsonDraft* draft_;
    std::size_t added_ = 0;
    std::shared_ptr<Shared> shared_;
};

// build_candidate_chain (fork_choice.h) of every block added to `blocks`,
// in order, with what the runs carry: the same chain or, on any failure,
// the same error (the plain build then runs over the blocks for it). Each
// run is checked as soon as it is prepared, while the later ones still
// are; its records and signatures are installed while its blocks are
// checked.
Result<LoadedChain> build_candidate_chain_prepared(BlockPreparer& blocks, const ChainParams& params,
                                                   const FeatureHooks& hooks);
// How many prepared builds so far fell back to the plain build (tests: a
// chain that builds must not).
std::size_t prepared_builds_fallen_back();

// Text cut per batch: about 256 KiB (some 35 blocks of a plain chain), so
// the text in flight (a batch per worker) is small beside the state, yet
// each batch is worth a worker's turn.
inline constexpr std::size_t kOpenWindowBytes = std::size_t{256} << 10;

// The pipelined open of the mapped chain.json (read through read_at, the
// mapping left untouched); the caller holds the data-directory lock that
// keeps writers out while the text is read. Given a draft, the text of each
// run of blocks, then of stored coins, goes to it once the run is checked
// (the workers write the text as they read the run), for a caller about to
// save what it opens. The text is cut in batches of about `window_bytes`
// (a short chain crosses batch edges only with small ones).
std::optional<LoadedChain> open_chain_pipelined(const platform::MappedFile& text, const ChainParams& params,
                                                const FeatureHooks& hooks, ChainJsonDraft* draft = nullptr,
                                                std::size_t window_bytes = kOpenWindowBytes);

}  // namespace vove
