#pragma once
// The head of a chain.json written ahead: while a long run of blocks is
// still being checked, the text of those already checked goes to a file of
// the data directory that has no name yet, and the device starts on it. A
// save of the chain they end up in then writes only the rest (the later
// blocks, the coins, the mempool) before the file is flushed and takes
// chain.json's place, under the same locks as every save.
//
//   auto draft = ChainJsonDraft::start(data_dir, network);   // none: save as usual
//   draft->add_blocks(run);                                   // each run in chain order
//   ... write_chain_json(path, state, draft.get())            // uses it if it fits
//                                          (ledger/chain_json_write.h, the ledger's own)
//
// The draft only ever saves time: a draft that cannot be made, falls behind
// or fails, or that does not hold the first blocks of the state being saved,
// is left unused and the save writes the whole text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/chain_file.h"
#include "ledger/records.h"
#include "ledger/storage.h"
#include "platform/durable_files.h"
#include "platform/mutex.h"

namespace vove {

struct ChainState;

class ChainJsonDraft {
public:
    // A draft for a chain of `network` in `data_dir`, its writer on a
    // thread of its own; none where no unnamed file or thread can be had.
    static std::unique_ptr<ChainJsonDraft> start(const std::filesystem::path& data_dir, std::string_view network);
    ~ChainJsonDraft();
    ChainJsonDraft(const ChainJsonDraft&) = delete;
    ChainJsonDraft& operator=(const ChainJsonDraft&) = delete;

    // The next blocks in chain order: their text (block_list_piece) and
    // their headers. Never waits: when more than kMostQueued bytes wait to
    // be written, the draft gives up.
    void add(std::string piece, std::vector<BlockHeader> headers);
    // The same, but waits while the writer is behind rather than give up:
    // for a thread of its own.
    void add_when_room(std::string piece, std::vector<BlockHeader> headers);
    // The next blocks in chain order, their text made here across cores.
    // Waits while the writer is behind, so it belongs on a thread of its own
    // beside the work it overlaps (add_blocks_alongside).
    void add_blocks(std::span<const Block> blocks);
    // Once every block is added: the next `count` coins in the stored order
    // (their text, utxo_list_piece), for a chain whose coins follow from its
    // blocks alone. Never waits.
    void add_coins(std::string piece, std::size_t count);

    // Stops the writing. The file, and what of the state's text it holds,
    // when it holds the head of exactly this state's text: the network and
    // the first blocks, compared header by header (a checked block's header
    // commits to all of its transactions), and the coins only with every
    // block and as many coins as the state holds (the coins of a chain
    // follow from its blocks); none otherwise, and none once taken.
    struct Written {
        platform::SyncedFileWriter file;
        ChainJsonWritten written;
    };
    std::optional<Written> take_for(const ChainState& state);

    static constexpr std::size_t kMostQueued = std::size_t{64} << 20;

private:
    ChainJsonDraft(platform::SyncedFileWriter file, std::string network);
    struct Piece {
        std::string text;
        bool coins = false;
    };
    void queue(Piece piece, std::span<const BlockHeader> headers, bool wait);
    void write_queued();   // the writer thread
    void flush_written();  // the flusher thread
    void stop();

    std::string network_;

    platform::Mutex mutex_;
    platform::CondVar changed_;
    std::vector<BlockHeader> headers_ VOVE_GUARDED_BY(mutex_);  // of the blocks queued or written, in order
    std::deque<Piece> queue_ VOVE_GUARDED_BY(mutex_);
    std::size_t coins_ VOVE_GUARDED_BY(mutex_) = 0;  // queued or written
    std::size_t queued_bytes_ VOVE_GUARDED_BY(mutex_) = 0;
    bool stopping_ VOVE_GUARDED_BY(mutex_) = false;
    bool writer_done_ VOVE_GUARDED_BY(mutex_) = false;
    bool flusher_done_ VOVE_GUARDED_BY(mutex_) = false;
    std::uint64_t written_bytes_ VOVE_GUARDED_BY(mutex_) = 0;  // what the writer has written
    std::uint64_t flushed_ VOVE_GUARDED_BY(mutex_) = 0;        // what the flusher has flushed
    bool given_up_ VOVE_GUARDED_BY(mutex_) = false;  // behind, or a write failed
    bool taken_ VOVE_GUARDED_BY(mutex_) = false;     // its file handed to a save
    // The writer thread's alone until it is done (the flusher uses only
    // its descriptor).
    platform::SyncedFileWriter file_;
    std::size_t pieces_in_list_ = 0;  // written in the current list
    bool writing_coins_ = false;
    static constexpr std::uint64_t kFlushBytes = std::uint64_t{8} << 20;
};

// Adds `runs` to `draft` (when there is one), in order, while `work` runs on
// the calling thread; returns when both are done. For a chain being built
// from blocks that stay where they are while it is built (it connects
// copies of them).
void add_blocks_alongside(ChainJsonDraft* draft, std::span<const std::span<const Block>> runs,
                          const std::function<void()>& work);

}  // namespace vove
