#include "ledger/chain_pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <type_traits>


#include "ledger/chain_file.h"
#include "ledger/chain_state.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/signature_cache.h"
#include "ledger/tx_checks.h"
#include "ledger/utxo_order.h"
#include "platform/mutex.h"
#include "platform/threads.h"

namespace vove {

Status replay_block(std::span<const Block> blocks, std::size_t h, FeatureState& features, UtxoMap& utxos,
                    const ChainParams& params, const FeatureHooks& hooks, const BlockDigests& digests) {
    const Block& block = blocks[h];
    const auto height = static_cast<std::uint32_t>(h);
    const ChainBefore before{blocks.first(h), features, utxos, height, digests.tip_hash, digests.txids};
    const Hash32 block_hash = digests.block_hash ? *digests.block_hash : hash_block_header(block.header);
    if (auto checked = check_block_rules(block, block_hash, before, hooks, params); !checked)
        return fail(std::move(checked).error());
    VOVE_CHECK(advance_feature_state(features, block, before, hooks, params));
    for (std::size_t i = 0; i < block.transactions.size(); ++i) {
        const Hash32 txid = before.txid_of(block.transactions[i], i);
        VOVE_CHECK(apply_tx_to_utxo(block.transactions[i], utxos, height, i == 0, &txid));
    }
    return {};
}

void PreparedBlocks::add(Block block) {
    hashes.push_back(hash_block_header(block.header));
    first_txid.push_back(txids.size());
    for (const Transaction& tx : block.transactions) txids.push_back(compute_txid(tx));
    blocks.push_back(std::move(block));
}

BlockDigests PreparedBlocks::digests(std::size_t i, const Hash32* below) const {
    const std::size_t end = i + 1 < first_txid.size() ? first_txid[i + 1] : txids.size();
    return BlockDigests{i == 0 ? below : &hashes[i - 1], &hashes[i],
                        std::span<const Hash32>(txids).subspan(first_txid[i], end - first_txid[i])};
}

void finish_preparing(PreparedBlocks& run, const FeatureHooks& hooks, const ChainParams& params) {
    preverify_block_signatures(run.blocks, run.verified, hooks.feature_signatures(), RememberSignatures::no, 1);
    run.records = hooks.preread_records(run.blocks, params);
}

namespace {
std::atomic<std::size_t> g_prepared_fallbacks{0};
}  // namespace

std::size_t prepared_builds_fallen_back() { return g_prepared_fallbacks.load(std::memory_order_relaxed); }

namespace {

// Moves the run's blocks onto `blocks` and checks them in order from the
// run's block `from` on, with what the run carries installed; `tip_hash`
// (of the block below the run) becomes the hash of its last block. False
// at the first block that fails. A moved block keeps its scripts where the
// run's verified signatures and records point.
bool replay_run(PreparedBlocks& run, std::size_t from, std::vector<Block>& blocks, FeatureState& features,
                UtxoMap& utxos, Hash32& tip_hash, const ChainParams& params, const FeatureHooks& hooks) {
    const std::size_t first = blocks.size();
    std::move(run.blocks.begin(), run.blocks.end(), std::back_inserter(blocks));
    const ScopedVerifiedSignatures installed(run.verified);
    const ScopedPrereadRecords read_ahead(run.records.get());
    for (std::size_t i = from; i < run.hashes.size(); ++i)
        if (!replay_block(blocks, first + i, features, utxos, params, hooks, run.digests(i, &tip_hash))) return false;
    tip_hash = run.hashes.back();
    return true;
}

}  // namespace

Result<LoadedChain> build_candidate_chain_prepared(BlockPreparer& blocks, const ChainParams& params,
                                                   const FeatureHooks& hooks) {
    auto genesis = build_genesis_block(params);
    auto fresh = new_chain_state(params);
    std::optional<PreparedBlocks> run = blocks.next();
    // On a failure, the blocks of the runs checked so far, the failing one's
    // included; the runs after it follow.
    std::vector<Block> taken;
    if (run && genesis && fresh && run->blocks.front() == *genesis) {
        LoadedChain candidate{&hooks, std::move(*fresh), {}};
        ChainState& state = candidate.state;
        // The genesis block sent, equal to the one made, takes its place.
        state.blocks.clear();
        state.blocks.reserve(blocks.added());
        candidate.features = initial_feature_state(run->blocks.front(), hooks);
        Hash32 tip_hash{};
        bool connected = true;
        for (std::size_t from = 1; connected && run; from = 0) {
            connected = replay_run(*run, from, state.blocks, candidate.features, state.utxos, tip_hash, params, hooks);
            run = blocks.next();
        }
        if (connected) return candidate;
        taken = std::move(state.blocks);
    }
    // The plain build of the same blocks fails where this did, with the
    // error its callers know.
    g_prepared_fallbacks.fetch_add(1, std::memory_order_relaxed);
    std::vector<Block> all = std::move(taken);
    all.reserve(blocks.added());
    for (; run; run = blocks.next()) std::move(run->blocks.begin(), run->blocks.end(), std::back_inserter(all));
    return build_candidate_chain(std::move(all), params, hooks);
}

struct BlockPreparer::Shared {
    platform::Mutex mutex;
    platform::CondVar changed;
    std::deque<std::vector<Block>> waiting VOVE_GUARDED_BY(mutex);
    std::deque<PreparedBlocks> prepared VOVE_GUARDED_BY(mutex);
    bool preparing VOVE_GUARDED_BY(mutex) = false;  // a batch is in hand
    bool taking VOVE_GUARDED_BY(mutex) = false;     // the caller takes runs: nothing more is read
    bool stopping VOVE_GUARDED_BY(mutex) = false;
    bool worker VOVE_GUARDED_BY(mutex) = false;  // the thread runs
};

BlockPreparer::BlockPreparer(const FeatureHooks& hooks, const ChainParams& params, ChainJsonDraft* draft)
    : hooks_(hooks), params_(params), draft_(draft), shared_(std::make_shared<Shared>()) {
    // The thread keeps the shared state until it has let go of its lock.
    const platform::MutexGuard lock(shared_->mutex);
    shared_->worker = platform::spawn_detached([this, keep = shared_] { work(); });
}

BlockPreparer::~BlockPreparer() {
    platform::MutexGuard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    while (shared_->worker) shared_->changed.wait(lock);
}

void BlockPreparer::add(std::vector<Block> blocks) {
    if (blocks.empty()) return;
    added_ += blocks.size();
    {
        const platform::MutexGuard lock(shared_->mutex);
        if (shared_->worker) {
            shared_->waiting.push_back(std::move(blocks));
            shared_->changed.notify_all();
            return;
        }
    }
    prepare(std::move(blocks));
}

std::optional<PreparedBlocks> BlockPreparer::next() {
    platform::MutexGuard lock(shared_->mutex);
    shared_->taking = true;
    while (shared_->prepared.empty() && (!shared_->waiting.empty() || shared_->preparing))
        shared_->changed.wait(lock);
    if (shared_->prepared.empty()) return std::nullopt;
    PreparedBlocks run = std::move(shared_->prepared.front());
    shared_->prepared.pop_front();
    return run;
}

void BlockPreparer::work() {
    platform::MutexGuard lock(shared_->mutex);
    for (;;) {
        while (!shared_->stopping && shared_->waiting.empty()) shared_->changed.wait(lock);
        if (shared_->stopping) break;
        std::vector<Block> blocks = std::move(shared_->waiting.front());
        shared_->waiting.pop_front();
        shared_->preparing = true;
        lock.unlock();
        prepare(std::move(blocks));
        lock.lock();
        shared_->preparing = false;
        shared_->changed.notify_all();
    }
    shared_->worker = false;
    shared_->changed.notify_all();
}

void BlockPreparer::prepare(std::vector<Block> blocks) {
    const std::size_t count = (blocks.size() + kRunBlocks - 1) / kRunBlocks;
    std::vector<PreparedBlocks> runs(count);
    std::vector<std::string> texts(draft_ != nullptr ? count : 0);
    // Half the cores while the caller reads the next batch (across cores
    // too): the batches arrive no faster than it reads them. Measured on
    // eight cores, leaving two to the caller was slower. Once it takes the
    // runs, every core.
    bool taking = false;
    {
        const platform::MutexGuard lock(shared_->mutex);
        taking = shared_->taking;
    }
    const unsigned threads = taking ? 0 : std::max(1u, platform::hardware_threads() / 2);
    platform::parallel_ranges(count, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            PreparedBlocks& run = runs[k];
            const std::size_t from = k * kRunBlocks;
            const std::size_t to = std::min(blocks.size(), from + kRunBlocks);
            run.blocks.reserve(to - from);
            run.hashes.reserve(to - from);
            run.first_txid.reserve(to - from);
            for (std::size_t i = from; i < to; ++i) run.add(std::move(blocks[i]));
            finish_preparing(run, hooks_, params_);
            if (draft_ != nullptr) texts[k] = block_list_piece(run.blocks);
        }
    });
    if (draft_ != nullptr) {
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<BlockHeader> headers;
            headers.reserve(runs[k].blocks.size());
            for (const Block& block : runs[k].blocks) headers.push_back(block.header);
            draft_->add_when_room(std::move(texts[k]), std::move(headers));
        }
    }
    const platform::MutexGuard lock(shared_->mutex);
    std::move(runs.begin(), runs.end(), std::back_inserter(shared_->prepared));
}

namespace {

// At most this much of the checker's heap is filled ahead.
constexpr std::size_t kMostPrefaulted = std::size_t{64} << 20;

// A run of blocks on its way through the open: cut from the text by the
// worker that claimed it, then read and prepared by that worker alone, then
// checked in order.
struct BlockBatch {
    PreparedBlocks run;
    std::unique_ptr<std::string> text;  // its text until read
    // For a draft: the blocks' text as saved, and their headers.
    std::string saved_text;
    std::vector<BlockHeader> headers;
    std::size_t text_bytes = 0;  // of its blocks' texts
    bool ready = false;          // read and prepared
};

// A run of stored coins as read, and the first and last keys of their
// stored order (each run rises strictly; the caller checks the seams).
struct CoinBatch {
    std::vector<PersistedUtxo> entries;
    std::unique_ptr<std::string> text;  // its text until read
    std::string saved_text;             // for a draft: the coins' text as saved
    UtxoSortKey first;
    UtxoSortKey last;
    bool ready = false;  // read
};

// The text cut into batches: cutting is a short scan, so workers take turns
// at it and then read their batch apart. The batches in flight have a lock
// of their own, held only for a few stores: the checker takes it between
// every two batches, and a scan behind it would hold up the whole open.
class BatchCutter {
public:
    BatchCutter(ChainTextWindows& windows, std::size_t bytes) : windows_(windows), bytes_(bytes) {}

    platform::Mutex mutex VOVE_ACQUIRED_AFTER(cut_mutex_);
    platform::CondVar changed;
    // A batch's own fields are its reader's until it is marked ready, then
    // the checker's: only the lists and the flags are shared.
    std::deque<BlockBatch> blocks VOVE_GUARDED_BY(mutex);  // cut and not yet checked; a deque keeps each where it is
    std::deque<CoinBatch> coins VOVE_GUARDED_BY(mutex);
    bool blocks_cut VOVE_GUARDED_BY(mutex) = false;
    bool coins_cut VOVE_GUARDED_BY(mutex) = false;
    bool failed VOVE_GUARDED_BY(mutex) = false;

    bool has_failed() {
        const platform::MutexGuard lock(mutex);
        return failed;
    }

    void fail() {
        {
            const platform::MutexGuard lock(mutex);
            failed = true;
        }
        changed.notify_all();
    }

    // Marks a batch (of blocks or coins) read; its text goes back for the
    // next cut.
    template <class Batch>
    void batch_read(Batch& batch) {
        give_back(std::move(batch.text));
        {
            const platform::MutexGuard lock(mutex);
            batch.ready = true;
        }
        changed.notify_all();
    }

    // The oldest block batch once it is read; none at the end or on failure.
    BlockBatch* next_ready() {
        platform::MutexGuard lock(mutex);
        while (!failed && (blocks.empty() || !blocks.front().ready) && (!blocks_cut || !blocks.empty()))
            changed.wait(lock);
        if (failed || blocks.empty()) return nullptr;
        return &blocks.front();
    }
    // Coin batch `k` (in the stored order) once it is read; none at the end
    // or on failure.
    CoinBatch* coins_ready(std::size_t k) {
        platform::MutexGuard lock(mutex);
        while (!failed && (k >= coins.size() || !coins[k].ready) && (!coins_cut || k != coins.size()))
            changed.wait(lock);
        if (failed || k == coins.size()) return nullptr;
        return &coins[k];
    }

    void drop_checked() {
        const platform::MutexGuard lock(mutex);
        blocks.pop_front();
    }

    // Cuts the next batch of the current list: its texts (read into a buffer
    // the batch keeps until they are read) and the slot its results go to.
    // Empty texts at the end of the list (or after a failure).
    template <class Slot>
    std::vector<std::string_view> cut(bool coin_list, Slot*& slot) {
        // Workers cut one at a time, and the scan runs outside the lock
        // that the checker takes between batches.
        const platform::MutexGuard cutting(cut_mutex_);
        bool* done = nullptr;
        {
            const platform::MutexGuard lock(mutex);
            done = coin_list ? &coins_cut : &blocks_cut;
            if (failed || *done) return {};
        }
        std::unique_ptr<std::string> text = take_buffer();
        auto texts = coin_list ? windows_.next_utxo_texts(bytes_, text.get()) : windows_.next_block_texts(bytes_, text.get());
        {
            const platform::MutexGuard lock(mutex);
            if (!texts || texts->empty()) {
                (texts ? *done : failed) = true;
            } else {
                if constexpr (std::is_same_v<Slot, BlockBatch>) slot = &blocks.emplace_back();
                else slot = &coins.emplace_back();
                slot->text = std::move(text);
            }
        }
        if (!texts || texts->empty()) {
            give_back(std::move(text));
            changed.notify_all();
            return {};
        }
        return std::move(*texts);
    }

private:
    // Window buffers go round: a buffer the system has already given pages
    // to costs no page faults when it is filled again.
    std::unique_ptr<std::string> take_buffer() {
        const platform::MutexGuard lock(buffers_mutex_);
        if (spare_.empty()) return std::make_unique<std::string>();
        std::unique_ptr<std::string> buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }
    void give_back(std::unique_ptr<std::string> buffer) {
        if (!buffer) return;
        const platform::MutexGuard lock(buffers_mutex_);
        spare_.push_back(std::move(buffer));
    }

    // Held while cutting: it serialises the scans of the text windows,
    // which the cutting worker alone touches.
    platform::Mutex cut_mutex_;
    platform::Mutex buffers_mutex_ VOVE_ACQUIRED_AFTER(cut_mutex_);
    std::vector<std::unique_ptr<std::string>> spare_ VOVE_GUARDED_BY(buffers_mutex_);
    ChainTextWindows& windows_ VOVE_GUARDED_BY(cut_mutex_);
    const std::size_t bytes_;
};

}  // namespace

std::optional<LoadedChain> open_chain_pipelined(const platform::MappedFile& text, const ChainParams& params,
                                                const FeatureHooks& hooks, ChainJsonDraft* draft,
                                                std::size_t window_bytes) {
    // The windows are copied out of the file rather than read through the
    // mapping, whose every page would cost a fault on first touch, paid one
    // after another by the worker cutting.
    ChainTextWindows windows(text.size(), [&text](std::size_t offset, std::span<char> out) {
        return text.read_at(offset, out);
    });
    auto network = windows.network();
    if (!network || *network != params.network.name) return std::nullopt;
    auto genesis = build_genesis_block(params);
    if (!genesis) return std::nullopt;
    BatchCutter batches(windows, window_bytes);

    // Each worker cuts the next batch, then reads and verifies it on its own
    // thread: no worker waits for another, and a batch's text is let go as
    // soon as it is read.
    auto read_blocks = [&] {
        for (;;) {
            BlockBatch* batch = nullptr;
            const auto texts = batches.cut(false, batch);
            if (texts.empty()) return;
            PreparedBlocks& run = batch->run;
            run.blocks.reserve(texts.size());
            run.hashes.reserve(texts.size());
            run.first_txid.reserve(texts.size());
            for (const std::string_view piece : texts) {
                auto block = read_block_text(piece);
                if (!block) return batches.fail();
                run.add(std::move(*block));
                batch->text_bytes += piece.size();
            }
            finish_preparing(run, hooks, params);
            if (draft != nullptr) {
                batch->saved_text = block_list_piece(run.blocks);
                batch->headers.reserve(run.blocks.size());
                for (const Block& block : run.blocks) batch->headers.push_back(block.header);
            }
            batches.batch_read(*batch);
        }
    };
    // Once every block is cut, the workers read the stored coins while the
    // checks still run; the checker takes them in order once it is done.
    auto read_coins = [&] {
        for (;;) {
            CoinBatch* batch = nullptr;
            const auto texts = batches.cut(true, batch);
            if (texts.empty()) return;
            batch->entries.reserve(texts.size());
            for (const std::string_view piece : texts) {
                auto entry = read_utxo_text(piece);
                if (!entry) return batches.fail();
                const UtxoSortKey key(entry->outpoint);
                if (batch->entries.empty()) batch->first = key;
                else if (!(batch->last < key)) return batches.fail();
                batch->last = key;
                batch->entries.push_back(std::move(*entry));
            }
            if (draft != nullptr) batch->saved_text = utxo_list_piece(batch->entries);
            batches.batch_read(*batch);
        }
    };

    ChainState state;
    FeatureState features;
    UtxoMap utxos;
    UtxoMap kept;  // the stored coins, as the plain open's map holds them
    // Moving a block keeps its transactions' buffers, so the verified set's
    // views into the scripts stay valid in the state's blocks.
    auto check_blocks = [&] {
        // The coins, fold and block list this thread builds come to some
        // 6 to 10 % of the text; a page fault for each of their pages would
        // stall every core behind this one. Bounded, so a huge file that
        // turns out not to read costs no more than a modest chain's heap.
        platform::prefault_thread_heap(std::min(text.size() / 10, kMostPrefaulted));
        Hash32 tip_hash{};  // of the last block checked
        while (BlockBatch* batch = batches.next_ready()) {
            PreparedBlocks& run = batch->run;
            const bool first = state.blocks.empty();
            if (first) {
                if (run.blocks.empty() || !(run.blocks.front() == *genesis)) return batches.fail();
                features = initial_feature_state(run.blocks.front(), hooks);
                // Room for as many blocks as the file holds at the first
                // batch's bytes per block: grown by doubling, the list would
                // move every block several times on this one thread. An
                // overestimate only reserves address space, and at most half
                // the file's size of it (a file mostly of coins).
                const std::size_t per_block = std::max<std::size_t>(1, batch->text_bytes / run.blocks.size());
                state.blocks.reserve(std::min(text.size() / per_block, text.size() / (2 * sizeof(Block))) + 1);
            }
            if (!replay_run(run, first ? 1 : 0, state.blocks, features, utxos, tip_hash, params, hooks))
                return batches.fail();
            if (draft != nullptr) draft->add(std::move(batch->saved_text), std::move(batch->headers));
            batches.drop_checked();
        }
        // Then every stored coin, in its stored order, while the workers
        // still read the later ones. Each must be a replayed coin as it is,
        // and its node moves over whole into the map the plain open builds
        // from the stored list: sized for it (the replayed count, which must
        // be the stored count) and filled in its order, so the two maps
        // list their coins alike. The stored order rises strictly across
        // the seams too, so no coin is stored twice.
        kept.reserve(utxos.size());
        const CoinBatch* before = nullptr;
        for (std::size_t k = 0; CoinBatch* coins = batches.coins_ready(k); ++k) {
            if (before != nullptr && !(before->last < coins->first)) return batches.fail();
            for (const PersistedUtxo& entry : coins->entries) {
                auto node = utxos.extract(entry.outpoint);
                if (node.empty() || !(node.mapped() == entry.coin)) return batches.fail();
                kept.insert(std::move(node));
            }
            if (draft != nullptr) draft->add_coins(std::move(coins->saved_text), coins->entries.size());
            coins->entries = {};
            before = coins;
        }
        // Every replayed coin was stored.
        if (!utxos.empty()) return batches.fail();
    };
    // The checker is the last task and the workers never wait on it, so
    // every task ends on however many threads start (the caller alone too).
    const unsigned workers = std::max(1u, platform::hardware_threads() - 1);
    platform::parallel_ranges(workers + 1, workers + 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            if (task < workers) {
                read_blocks();
                read_coins();
            } else {
                check_blocks();
            }
        }
    });
    if (batches.has_failed() || state.blocks.empty()) return std::nullopt;

    auto mempool = windows.mempool();
    if (!mempool) return std::nullopt;

    state.network = std::move(*network);
    state.mempool = std::move(*mempool);
    state.utxos = std::move(kept);
    return LoadedChain{&hooks, std::move(state), std::move(features)};
}

}  // namespace vove
