#pragma once
// chain.json laid out as chain_json_text lays it out, read window by window:
// the blocks, then the coins, each list cut at element boundaries into runs
// of about a given size that are read across cores, then the mempool. An
// open can so hand each run on (and let go of its text) while the next is
// read, instead of holding the whole text beside the whole record.
//
// Every element is read whole and strictly, and the elements and the
// layout's fixed texts between them must tile the text exactly, so what the
// windows give is exactly what the whole-text reader gives. Anything else (a
// text laid out otherwise, an element that does not read) ends the reading
// with none: the caller then reads the text whole, and its error is the
// whole-text reader's, with its position.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/json.h"
#include "ledger/records.h"
#include "ledger/storage.h"
#include "util/json_reader.h"

namespace vove {

// The records of chain.json beside the chain records of ledger/json.h: the
// whole file and one stored coin.
template <>
struct JsonRecord<PersistedUtxo> {
    static constexpr std::string_view name = "PersistedUtxo";
    static constexpr std::array fields{json_field<&PersistedUtxo::outpoint>("outpoint"),
                                       json_field<&PersistedUtxo::coin>("coin")};
};

template <>
struct JsonRecord<PersistedChainState> {
    static constexpr std::string_view name = "PersistedChainState";
    static constexpr std::array fields{json_field<&PersistedChainState::network>("network"),
                                       json_field<&PersistedChainState::blocks>("blocks"),
                                       json_field<&PersistedChainState::utxos>("utxos"),
                                       json_field<&PersistedChainState::mempool>("mempool")};
};


// chain.json's text in parts, for a writer that has the first part written
// before the rest of the state is known: the head (up to and including the
// block list's "["); the text of a run of blocks, or of stored coins, where
// they stand in their list (runs in order, joined by ",", are the list's
// elements); the text between the two lists (after at least one block);
// and everything after what is written. Together, byte for byte, the text
// of write_chain_json_to.
std::string chain_json_head(std::string_view network);
std::string block_list_piece(std::span<const Block> blocks);
std::string utxo_list_piece(std::span<const PersistedUtxo> coins);
std::string_view chain_json_blocks_to_coins();
// What is written: the first `blocks` blocks, or every block and every coin
// (in the stored order) and the text between them.
struct ChainJsonWritten {
    std::size_t blocks = 0;
    bool every_coin = false;
};
Status write_chain_json_rest(const ChainState& state, const ChainJsonWritten& written, const TextSink& sink);

// Copies the text's bytes [offset, offset + out.size()) into `out`; false
// when they cannot be read.
using ChainTextReader = std::function<bool(std::size_t offset, std::span<char> out)>;

class ChainTextWindows {
public:
    explicit ChainTextWindows(std::string_view text) : text_(text), size_(text.size()) {}
    // The text of `size` bytes read a window at a time through `read`, for a
    // caller that would rather copy each window than touch a mapping.
    ChainTextWindows(std::size_t size, ChainTextReader read) : size_(size), read_(std::move(read)) {}

    // The network member; none when the text does not begin as the layout
    // does. Read first.
    std::optional<std::string> network();
    // The next run of blocks, about `bytes` of text (at least one block),
    // read across cores; an empty run once the list has ended; none when the
    // text leaves the layout or a block does not read.
    std::optional<std::vector<Block>> next_blocks(std::size_t bytes);
    // The same run cut but unread, for a caller that reads each text itself
    // (with read_block_text). Read through a reader, the texts lie in
    // `keep`, which they need for as long as they are used (given none, until
    // the next call).
    std::optional<std::vector<std::string_view>> next_block_texts(std::size_t bytes, std::string* keep = nullptr);
    // The same for the coins, once the blocks have ended (texts read with
    // read_utxo_text).
    std::optional<std::vector<PersistedUtxo>> next_utxos(std::size_t bytes);
    std::optional<std::vector<std::string_view>> next_utxo_texts(std::size_t bytes, std::string* keep = nullptr);
    // The mempool, once the coins have ended, and the end of the text.
    std::optional<std::vector<Transaction>> mempool();

    // The text before this offset has been read and is not looked at again.
    std::size_t read_up_to() const { return pos_; }

private:
    enum class Stage { head, blocks, utxos, mempool, done, failed };
    std::optional<std::vector<std::string_view>> next_texts(Stage list, std::string_view after, Stage then,
                                                            std::size_t bytes, std::string& keep);
    template <class T>
    std::optional<std::vector<T>> read_run(std::optional<std::vector<std::string_view>> texts);
    std::optional<std::vector<std::string_view>> next_pieces(std::size_t bytes, bool& ended, std::string& keep);
    // The bytes [from, to) of the text (cut at its end): a view of the text,
    // or read into `into`; none when the read fails.
    std::optional<std::string_view> bytes(std::size_t from, std::size_t to, std::string& into) const;

    std::string_view text_;  // the whole text, unless read through read_
    std::size_t size_ = 0;
    ChainTextReader read_;
    std::string window_;     // a window read for a caller that keeps none
    std::string scratch_;    // the few bytes looked at between windows
    std::size_t pos_ = 0;
    Stage stage_ = Stage::head;
    bool list_fresh_ = true;  // just past the current list's '['
};

// The whole record of a text in the canonical layout, read in windows of
// about `bytes`; none when the text is laid out otherwise or does not read.
std::optional<PersistedChainState> read_chain_text_in_windows(std::string_view text, std::size_t bytes);
// The same for a text of `size` bytes read through `read` a window at a
// time into one buffer that goes round; none also when a read fails.
std::optional<PersistedChainState> read_chain_text_in_windows(std::size_t size, ChainTextReader read,
                                                              std::size_t bytes);

// One element's text read whole and strictly; none when it does not read.
std::optional<Block> read_block_text(std::string_view text);
// Every piece read whole and strictly as one block, across cores; none when
// any piece does not read. Pieces cut from a peer line are read with its
// origin and as deep as the line holds them (json_reader.h, read_json).
std::optional<std::vector<Block>> read_block_texts(std::span<const std::string_view> pieces,
                                                   JsonOrigin origin = JsonOrigin::file,
                                                   std::size_t enclosing_frames = 0);
std::optional<PersistedUtxo> read_utxo_text(std::string_view text);

}  // namespace vove
