#include "ledger/chain_draft.h"

#include <algorithm>
#include <utility>

#include "ledger/chain_file.h"
#include "ledger/chain_json_write.h"
#include "ledger/chain_state.h"
#include "platform/threads.h"

namespace vove {

std::unique_ptr<ChainJsonDraft> ChainJsonDraft::start(const std::filesystem::path& data_dir,
                                                      std::string_view network) {
    auto file = platform::SyncedFileWriter::open_unnamed(data_dir);
    if (!file) return nullptr;
    if (!file->append(chain_json_head(network))) return nullptr;
    std::unique_ptr<ChainJsonDraft> draft(new ChainJsonDraft(std::move(*file), std::string(network)));
    const bool writer = platform::spawn_detached([d = draft.get()] { d->write_queued(); });
    // Without a thread to flush, the save flushes it all.
    const bool flusher = writer && platform::spawn_detached([d = draft.get()] { d->flush_written(); });
    {
        const platform::MutexGuard lock(draft->mutex_);
        draft->writer_done_ = draft->writer_done_ || !writer;
        draft->flusher_done_ = draft->flusher_done_ || !flusher;
    }
    if (!writer) return nullptr;
    return draft;
}

ChainJsonDraft::ChainJsonDraft(platform::SyncedFileWriter file, std::string network)
    : network_(std::move(network)), file_(std::move(file)) {}

ChainJsonDraft::~ChainJsonDraft() { stop(); }

void ChainJsonDraft::add(std::string piece, std::vector<BlockHeader> headers) {
    queue(Piece{std::move(piece), false}, headers, false);
}

void ChainJsonDraft::add_when_room(std::string piece, std::vector<BlockHeader> headers) {
    queue(Piece{std::move(piece), false}, headers, true);
}

void ChainJsonDraft::add_coins(std::string piece, std::size_t count) {
    {
        const platform::MutexGuard lock(mutex_);
        // The text between the lists follows a block; coins come once.
        if (headers_.empty()) given_up_ = true;
        coins_ += count;
    }
    queue(Piece{std::move(piece), true}, {}, false);
}

void ChainJsonDraft::queue(Piece piece, std::span<const BlockHeader> headers, bool wait) {
    const std::size_t size = piece.text.size();
    {
        platform::MutexGuard lock(mutex_);
        if (wait)
            while (!given_up_ && !stopping_ && !queue_.empty() && queued_bytes_ + size > kMostQueued)
                changed_.wait(lock);
        if (given_up_ || stopping_) return;
        if (!piece.coins && coins_ > 0) given_up_ = true;  // a block after the coins
        if (queued_bytes_ + size > kMostQueued && !queue_.empty()) {
            // The disk is slower than the checks: rather than hold the
            // text of the chain in memory, the save writes it as usual.
            given_up_ = true;
            queue_.clear();
            return;
        }
        if (given_up_) {
            queue_.clear();
            return;
        }
        queued_bytes_ += size;
        queue_.push_back(std::move(piece));
        headers_.insert(headers_.end(), headers.begin(), headers.end());
    }
    changed_.notify_all();
}

void ChainJsonDraft::add_blocks(std::span<const Block> blocks) {
    // Runs of about a save's piece, a run per core at a time; each is
    // queued in order once made.
    constexpr std::size_t kRunBlocks = 64;
    const std::size_t per_round = std::max(1u, platform::hardware_threads());
    std::vector<std::string> texts(per_round);
    std::vector<BlockHeader> headers;
    for (std::size_t at = 0; at < blocks.size(); at = std::min(blocks.size(), at + per_round * kRunBlocks)) {
        const std::size_t runs = std::min(per_round, (blocks.size() - at + kRunBlocks - 1) / kRunBlocks);
        auto run = [&](std::size_t k) {
            const std::size_t from = at + k * kRunBlocks;
            return blocks.subspan(from, std::min(kRunBlocks, blocks.size() - from));
        };
        platform::parallel_ranges(runs, static_cast<unsigned>(runs), [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) texts[k] = block_list_piece(run(k));
        });
        for (std::size_t k = 0; k < runs; ++k) {
            headers.clear();
            for (const Block& block : run(k)) headers.push_back(block.header);
            queue(Piece{std::move(texts[k]), false}, headers, true);
            {
                const platform::MutexGuard lock(mutex_);
                if (given_up_) return;
            }
        }
    }
}

void add_blocks_alongside(ChainJsonDraft* draft, std::span<const std::span<const Block>> runs,
                          const std::function<void()>& work) {
    if (draft == nullptr) return work();
    platform::run_side_by_side(work, [&] {
        for (const std::span<const Block> run : runs) draft->add_blocks(run);
    });
}

void ChainJsonDraft::write_queued() {
    platform::MutexGuard lock(mutex_);
    for (;;) {
        while (!stopping_ && queue_.empty()) changed_.wait(lock);
        if (queue_.empty() || given_up_) break;
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= piece.text.size();
        lock.unlock();
        changed_.notify_all();  // room for a waiting add_blocks
        Status written;
        if (piece.coins && !writing_coins_) {
            written = file_.append(chain_json_blocks_to_coins());
            writing_coins_ = true;
            pieces_in_list_ = 0;
        }
        if (written && pieces_in_list_ > 0) written = file_.append(",");
        if (written) written = file_.append(piece.text);
        ++pieces_in_list_;
        lock.lock();
        written_bytes_ = file_.size();
        if (!written) {
            given_up_ = true;
            queue_.clear();
        }
        changed_.notify_all();  // the flusher may have work
    }
    writer_done_ = true;
    // Notified under the lock: once the owner sees the flag, this thread
    // touches nothing of the draft again.
    changed_.notify_all();
}

// The flush of what is written, beside the writing and the checks, so
// that the save's own flush finds only the last of it. A flush waits for
// the device, so it has a thread of its own, and the writer never waits.
void ChainJsonDraft::flush_written() {
    platform::MutexGuard lock(mutex_);
    for (;;) {
        while (!stopping_ && !given_up_ && written_bytes_ - flushed_ < kFlushBytes) changed_.wait(lock);
        if (stopping_ || given_up_) break;
        const std::uint64_t upto = written_bytes_;
        lock.unlock();
        // Only the descriptor is used, which the writer does not change.
        const Status flushed = file_.flush_written();
        lock.lock();
        flushed_ = upto;
        if (!flushed) given_up_ = true;
    }
    flusher_done_ = true;
    changed_.notify_all();  // under the lock, as the writer's
}

void ChainJsonDraft::stop() {
    platform::MutexGuard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    while (!writer_done_ || !flusher_done_) changed_.wait(lock);
}

std::optional<ChainJsonDraft::Written> ChainJsonDraft::take_for(const ChainState& state) {
    stop();
    // Both threads have ended: the lock is free and only keeps the
    // analysis's account of what it guards.
    const platform::MutexGuard lock(mutex_);
    if (taken_ || given_up_ || !queue_.empty() || state.network != network_ ||
        headers_.size() > state.blocks.size())
        return std::nullopt;
    if (writing_coins_ && (headers_.size() != state.blocks.size() || coins_ != state.utxos.size()))
        return std::nullopt;
    for (std::size_t i = 0; i < headers_.size(); ++i)
        if (!(state.blocks[i].header == headers_[i])) return std::nullopt;
    taken_ = true;
    return Written{std::move(file_), ChainJsonWritten{headers_.size(), writing_coins_}};
}

Status write_chain_json(const std::filesystem::path& path, const ChainState& state, ChainJsonDraft* draft,
                        std::optional<platform::FileIdentity>* saved) {
    if (draft != nullptr) {
        auto head = draft->take_for(state);
        if (head) {
            const ChainJsonWritten written = head->written;
            auto continued = write_file_atomically_continued(
                path, std::move(head->file), [&](platform::SyncedFileWriter& out) {
                    return write_chain_json_rest(state, written, [&](std::string_view piece) { return out.append(piece); });
                },
                saved);
            // A draft only ever saves time: should it fail (a file system
            // that cannot name it), the whole text is written as usual.
            if (continued) return continued;
        }
    }
    return write_chain_json(path, state, saved);
}

}  // namespace vove
