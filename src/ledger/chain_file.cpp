// chain.json: the pretty record of a whole chain state, its writer (UTXOs in
// the stored text order) and its reader.

#include "ledger/chain_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "ledger/chain_json_write.h"
#include "ledger/chain_state.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "ledger/utxo_order.h"
#include "platform/threads.h"
#include "util/json_fast_reader.h"

namespace vove {

namespace {

// Generous guesses of the pretty text's size, so buffers grow rarely: every
// script byte takes a line of its own.
std::size_t estimate_tx_json_size(const Transaction& tx) {
    std::size_t n = 160;
    for (const auto& in : tx.inputs) n += 260 + in.signature_script.size() * 12;
    for (const auto& out : tx.outputs) n += 80 + out.script_pubkey.size() * 12;
    return n;
}

std::size_t estimate_block_json_size(const Block& block) {
    std::size_t n = 420;
    for (const auto& tx : block.transactions) n += estimate_tx_json_size(tx);
    return n;
}

std::size_t estimate_utxo_json_size(const CoinRecord& coin) { return 340 + coin.tx_out.script_pubkey.size() * 10; }

// The pretty text of a chain state is written in pieces across cores and
// handed on in order: each piece is what one writer writes for a run of list
// elements where they stand in the whole document, so the pieces in order,
// with a comma between two of a list, are byte for byte the text a single
// writer would make. A run of pieces is written at a time and handed on
// before the next, so the memory of a save stays a few pieces per core
// whatever the chain's length.
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

// Puts a writer where a top-level member's list elements stand (two levels
// deep, the list just opened) and returns where its elements will begin.
std::size_t begin_list_piece(JsonWriter& w) {
    w.clear();
    w.begin_object();
    w.key("list");
    w.begin_array();
    return w.size();
}

// The writers of a save: one set makes a run of pieces while the pieces of
// the run before, held by the other set, go to the sink.
struct PieceWriters {
    std::array<std::vector<JsonWriter>, 2> sets;
    explicit PieceWriters(std::size_t per_set) {
        for (auto& set : sets)
            for (std::size_t k = 0; k < per_set; ++k) set.emplace_back(JsonStyle::pretty, kPieceBytes + kPieceBytes / 4);
    }
    std::size_t per_set() const { return sets[0].size(); }
};

// Hands `sink` the `count` elements of a top-level member's list and its
// closing bracket (its "[" already handed on). The elements are cut by their
// estimated size into pieces, which the writers (one a worker) write a run at
// a time, each writer first put where those elements stand (two levels
// deep). While a run is made the one before it goes to the sink, so the disk
// and the cores work at once.
// Elements before `first` are already handed on.
template <class Estimate, class WriteOne>
Status stream_list(const TextSink& sink, PieceWriters& writers, std::size_t first, std::size_t count,
                   Estimate estimate, WriteOne write_one) {
    std::vector<std::size_t> bounds{first};
    std::size_t bytes = 0;
    for (std::size_t i = first; i < count; ++i) {
        bytes += estimate(i);
        if (bytes >= kPieceBytes || i + 1 == count) {
            bounds.push_back(i + 1);
            bytes = 0;
        }
    }
    const std::size_t pieces = bounds.size() - 1;
    const std::size_t per_run = writers.per_set();
    const std::size_t runs = (pieces + per_run - 1) / per_run;
    std::array<std::vector<std::size_t>, 2> frames{std::vector<std::size_t>(per_run), std::vector<std::size_t>(per_run)};
    auto run_size = [&](std::size_t run) { return std::min(per_run, pieces - run * per_run); };
    Status handed;
    // Step r makes run r (tasks 1..) and hands on run r - 1 (task 0).
    for (std::size_t r = 0; r <= runs && handed; ++r) {
        const std::size_t making = r < runs ? run_size(r) : 0;
        const std::size_t tasks = 1 + making;
        const auto threads = static_cast<unsigned>(r == 0 ? making : tasks);
        platform::parallel_ranges(tasks, threads, [&](std::size_t begin, std::size_t end) {
            for (std::size_t task = begin; task < end; ++task) {
                if (task == 0) {
                    if (r == 0) continue;
                    const std::size_t run = r - 1;
                    auto& set = writers.sets[run % 2];
                    for (std::size_t k = 0; k < run_size(run) && handed; ++k) {
                        if (run + k > 0 || first > 0) handed = sink(",");
                        if (handed) handed = sink(set[k].view().substr(frames[run % 2][k]));
                    }
                    continue;
                }
                const std::size_t k = task - 1;
                JsonWriter& w = writers.sets[r % 2][k];
                frames[r % 2][k] = begin_list_piece(w);
                for (std::size_t i = bounds[r * per_run + k]; i < bounds[r * per_run + k + 1]; ++i) write_one(w, i);
            }
        });
    }
    VOVE_CHECK(std::move(handed));
    return sink(count == 0 ? "]" : "\n  ]");
}

}  // namespace

std::string chain_json_head(std::string_view network) {
    // The document's own texts between the members mirror what a single
    // writer puts there (the reader's layout constants below).
    JsonWriter name(JsonStyle::compact, network.size() * 6 + 8);
    name.string(network);
    std::string head = "{\n  \"network\": ";
    head += name.view();
    head += ",\n  \"blocks\": [";
    return head;
}

std::string block_list_piece(std::span<const Block> blocks) {
    std::size_t estimate = 64;
    for (const Block& block : blocks) estimate += estimate_block_json_size(block);
    JsonWriter w(JsonStyle::pretty, estimate);
    const std::size_t from = begin_list_piece(w);
    for (const Block& block : blocks) write_json(w, block);
    return std::string(w.view().substr(from));
}

namespace {

void write_utxo(JsonWriter& w, const OutPoint& outpoint, const CoinRecord& coin) {
    w.begin_object();
    w.key("outpoint");
    write_json(w, outpoint);
    w.key("coin");
    write_json(w, coin);
    w.end_object();
}

}  // namespace

std::string utxo_list_piece(std::span<const PersistedUtxo> coins) {
    std::size_t estimate = 64;
    for (const PersistedUtxo& entry : coins) estimate += estimate_utxo_json_size(entry.coin);
    JsonWriter w(JsonStyle::pretty, estimate);
    const std::size_t from = begin_list_piece(w);
    for (const PersistedUtxo& entry : coins) write_utxo(w, entry.outpoint, entry.coin);
    return std::string(w.view().substr(from));
}

std::string_view chain_json_blocks_to_coins() { return "\n  ],\n  \"utxos\": ["; }

Status write_chain_json_to(const ChainState& state, const TextSink& sink) {
    VOVE_CHECK(sink(chain_json_head(state.network)));
    return write_chain_json_rest(state, {}, sink);
}

Status write_chain_json_rest(const ChainState& state, const ChainJsonWritten& written, const TextSink& sink) {
    auto writers = std::make_unique<PieceWriters>(std::max(1u, platform::hardware_threads()));
    if (!written.every_coin) {
        using Entry = std::pair<UtxoSortKey, const UtxoMap::value_type*>;
        std::vector<Entry> sorted;
        sorted.reserve(state.utxos.size());
        for (const auto& entry : state.utxos) sorted.emplace_back(UtxoSortKey(entry.first), &entry);
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });

        VOVE_CHECK(stream_list(
            sink, *writers, std::min(written.blocks, state.blocks.size()), state.blocks.size(),
            [&](std::size_t i) { return estimate_block_json_size(state.blocks[i]); },
            [&](JsonWriter& w, std::size_t i) { write_json(w, state.blocks[i]); }));
        VOVE_CHECK(sink(",\n  \"utxos\": ["));
        VOVE_CHECK(stream_list(
            sink, *writers, 0, sorted.size(), [&](std::size_t i) { return estimate_utxo_json_size(sorted[i].second->second); },
            [&](JsonWriter& w, std::size_t i) { write_utxo(w, sorted[i].second->first, sorted[i].second->second); }));
    } else {
        VOVE_CHECK(sink(state.utxos.empty() ? "]" : "\n  ]"));
    }
    VOVE_CHECK(sink(",\n  \"mempool\": ["));
    VOVE_CHECK(stream_list(
        sink, *writers, 0, state.mempool.size(), [&](std::size_t i) { return estimate_tx_json_size(state.mempool[i]); },
        [&](JsonWriter& w, std::size_t i) { write_json(w, state.mempool[i]); }));
    return sink("\n}");
}

std::string chain_json_text(const ChainState& state) {
    std::string text;
    (void)write_chain_json_to(state, [&](std::string_view piece) -> Status {
        text.append(piece);
        return {};
    });
    return text;
}

Status write_chain_json(const std::filesystem::path& path, const ChainState& state,
                        std::optional<platform::FileIdentity>* saved) {
    return write_file_atomically_streamed(
        path,
        [&](platform::SyncedFileWriter& out) {
            return write_chain_json_to(state, [&](std::string_view piece) { return out.append(piece); });
        },
        platform::FileAccess::shared, saved);
}

Result<PersistedChainState> parse_chain_json(std::string_view bytes) {
    return read_json<PersistedChainState>(bytes);
}

namespace {

// The canonical layout's fixed texts around the four members.
constexpr std::string_view kHead = "{\n  \"network\": ";
constexpr std::string_view kBlocksKey = ",\n  \"blocks\": [";
constexpr std::string_view kUtxosKey = ",\n  \"utxos\": [";
constexpr std::string_view kMempoolKey = ",\n  \"mempool\": ";
// Between two elements of a top-level list: "\n    }," ends one, "\n    {" starts the next.
constexpr std::string_view kElementEnd = "\n    }";
constexpr std::string_view kElementGap = ",\n    {\n";
constexpr std::string_view kListEnd = "\n  ]";
// How far past a window the scan looks: the text after an element's last
// '}' that tells whether the list goes on (kElementGap) or ends.
constexpr std::size_t kLookPast = 16;
// Up to this many bytes a window is scanned on the calling thread alone:
// starting threads would cost more than the scan.
constexpr std::size_t kScanAloneBytes = std::size_t{2} << 20;

// What one scan of a list body finds in [from, to): the element ends (each
// the offset of the comma after "\n    }" that ",\n    {\n" begins), and the
// first "\n  ]" that begins in it, which closes the list.
struct ListScan {
    std::vector<std::size_t> cuts;
    std::optional<std::size_t> end;
};

// Scans across cores: each part owns the '}' and ']' bytes in it. An
// element's last '}' tells whether the list goes on or ends there, so ']'
// (which closes every byte list) is looked for only in a part where no
// element ends: the text is passed over once.
ListScan scan_list(std::string_view text, std::size_t from, std::size_t to) {
    const unsigned parts = to - from <= kScanAloneBytes ? 1u : std::max(1u, platform::hardware_threads());
    std::vector<ListScan> found(parts);
    const char* base = text.data();
    platform::parallel_ranges(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            const std::size_t a = from + (to - from) * part / parts;
            const std::size_t b = from + (to - from) * (part + 1) / parts;
            for (std::size_t at = a; at < b;) {
                const void* hit = std::memchr(base + at, '}', b - at);
                if (hit == nullptr) break;
                const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
                at = p + 1;
                if (p + 1 < from + kElementEnd.size()) continue;
                if (text.compare(p + 1 - kElementEnd.size(), kElementEnd.size(), kElementEnd) != 0) continue;
                if (text.compare(p + 1, kElementGap.size(), kElementGap) == 0) {
                    found[part].cuts.push_back(p + 1);
                } else if (text.compare(p + 1, kListEnd.size(), kListEnd) == 0) {
                    // The last element ends the list: the second pass below
                    // is only for a list whose end this one cannot see.
                    found[part].end = p + 1;
                    break;
                }
            }
            if (found[part].end || !found[part].cuts.empty()) continue;
            // A "\n  ]" that begins in this part ends on its ']' up to three
            // bytes further on.
            const std::size_t bracket_end = std::min(text.size(), b + kListEnd.size() - 1);
            for (std::size_t at = a; at < bracket_end;) {
                const void* hit = std::memchr(base + at, ']', bracket_end - at);
                if (hit == nullptr) break;
                const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
                at = q + 1;
                if (q + 1 < a + kListEnd.size()) continue;  // begins in the part before
                const std::size_t e = q + 1 - kListEnd.size();
                if (e < b && text.compare(e, kListEnd.size(), kListEnd) == 0) {
                    found[part].end = e;
                    break;
                }
            }
        }
    });
    ListScan scan;
    for (auto& part : found) {
        if (part.end) {
            // The list ends here: no element ends past its closing bracket.
            for (const std::size_t cut : part.cuts)
                if (cut + kElementGap.size() <= *part.end) scan.cuts.push_back(cut);
            scan.end = part.end;
            break;
        }
        scan.cuts.insert(scan.cuts.end(), part.cuts.begin(), part.cuts.end());
    }
    return scan;
}

// Reads every piece as one T into `out` across cores; false when any fails.
template <class T>
bool read_pieces(std::span<const std::string_view> pieces, std::vector<T>& out,
                 JsonOrigin origin = JsonOrigin::file, std::size_t enclosing_frames = 0) {
    out.resize(pieces.size());
    std::atomic<bool> ok{true};
    platform::parallel_ranges(pieces.size(), 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
            auto read = origin == JsonOrigin::file ? read_json_file_text<T>(pieces[i], enclosing_frames)
                                                   : read_json<T>(pieces[i], origin, enclosing_frames);
            if (!read) {
                ok.store(false, std::memory_order_relaxed);
                return;
            }
            out[i] = std::move(*read);
        }
    });
    return ok.load();
}

}  // namespace

std::optional<std::string_view> ChainTextWindows::bytes(std::size_t from, std::size_t to, std::string& into) const {
    to = std::min(to, size_);
    from = std::min(from, to);
    if (!read_) return text_.substr(from, to - from);
    into.resize(to - from);
    if (!read_(from, std::span<char>(into))) return std::nullopt;
    return std::string_view(into);
}

std::optional<std::string> ChainTextWindows::network() {
    if (stage_ != Stage::head) return std::nullopt;
    stage_ = Stage::failed;
    // The network's text runs to the blocks key: read as much of the head as
    // it takes.
    for (std::size_t want = std::min<std::size_t>(size_, 4096);; want = std::min(size_, want * 2)) {
        const auto head = bytes(0, want, scratch_);
        if (!head || !head->starts_with(kHead)) return std::nullopt;
        const std::size_t blocks_key = head->find(kBlocksKey, kHead.size());
        if (blocks_key == std::string_view::npos) {
            if (want == size_) return std::nullopt;
            continue;
        }
        auto network = read_json<std::string>(head->substr(kHead.size(), blocks_key - kHead.size()));
        if (!network) return std::nullopt;
        pos_ = blocks_key + kBlocksKey.size();
        stage_ = Stage::blocks;
        return std::move(*network);
    }
}

std::optional<std::vector<std::string_view>> ChainTextWindows::next_pieces(std::size_t bytes, bool& ended,
                                                                           std::string& keep) {
    const std::size_t n = size_;
    std::size_t limit = std::min(n, pos_ + std::max<std::size_t>(bytes, 1));
    for (;;) {
        // The window, and the few bytes past it that tell how an element
        // ending in it goes on.
        const auto window = this->bytes(pos_, limit + kLookPast, keep);
        if (!window) return std::nullopt;
        ListScan scan = scan_list(*window, 0, limit - pos_);
        if (scan.end || !scan.cuts.empty()) {
            std::vector<std::string_view> pieces;
            pieces.reserve(scan.cuts.size() + 1);
            std::size_t start = 0;
            for (const std::size_t cut : scan.cuts) {
                pieces.push_back(window->substr(start, cut - start));
                start = cut + 1;  // past the comma
            }
            ended = scan.end.has_value();
            if (ended) {
                // "[\n  ]" holds no element; anywhere else the text before
                // the bracket is the last element.
                if (*scan.end > start || !pieces.empty() || !list_fresh_)
                    pieces.push_back(window->substr(start, *scan.end - start));
                pos_ += *scan.end + kListEnd.size();
            } else {
                pos_ += start;
            }
            list_fresh_ = false;
            return pieces;
        }
        // No element ends within the window: an element longer than it.
        if (limit == n) return std::nullopt;
        limit = std::min(n, limit + (limit - pos_));
    }
}

std::optional<std::vector<std::string_view>> ChainTextWindows::next_texts(Stage list, std::string_view after,
                                                                           Stage then, std::size_t bytes,
                                                                           std::string& keep) {
    if (stage_ == Stage::failed || stage_ < list) return std::nullopt;
    if (stage_ > list) return std::vector<std::string_view>{};
    const Stage here = stage_;
    stage_ = Stage::failed;  // until this window has been cut
    bool ended = false;
    std::vector<std::string_view> pieces;
    // Only a list just opened can be empty: its first byte closes it.
    std::optional<std::string_view> first;
    if (list_fresh_ && !(first = this->bytes(pos_, pos_ + 1, scratch_))) return std::nullopt;
    if (first == "]") {
        ++pos_;
        ended = true;
    } else {
        auto cut = next_pieces(bytes, ended, keep);
        if (!cut) return std::nullopt;
        pieces = std::move(*cut);
    }
    if (ended) {
        const auto next = this->bytes(pos_, pos_ + after.size(), scratch_);
        if (!next || *next != after) return std::nullopt;
        pos_ += after.size();
        list_fresh_ = true;
        stage_ = then;
    } else {
        stage_ = here;
    }
    return pieces;
}

std::optional<std::vector<std::string_view>> ChainTextWindows::next_block_texts(std::size_t bytes, std::string* keep) {
    return next_texts(Stage::blocks, kUtxosKey, Stage::utxos, bytes, keep ? *keep : window_);
}

template <class T>
std::optional<std::vector<T>> ChainTextWindows::read_run(std::optional<std::vector<std::string_view>> texts) {
    std::vector<T> run;
    if (!texts || !read_pieces(*texts, run)) {
        stage_ = Stage::failed;
        return std::nullopt;
    }
    return run;
}

std::optional<std::vector<Block>> ChainTextWindows::next_blocks(std::size_t bytes) {
    return read_run<Block>(next_block_texts(bytes));
}

std::optional<std::vector<std::string_view>> ChainTextWindows::next_utxo_texts(std::size_t bytes, std::string* keep) {
    return next_texts(Stage::utxos, kMempoolKey, Stage::mempool, bytes, keep ? *keep : window_);
}

std::optional<std::vector<PersistedUtxo>> ChainTextWindows::next_utxos(std::size_t bytes) {
    return read_run<PersistedUtxo>(next_utxo_texts(bytes));
}

std::optional<std::vector<Transaction>> ChainTextWindows::mempool() {
    if (stage_ != Stage::mempool) return std::nullopt;
    stage_ = Stage::failed;
    // The mempool is the last member: its value runs to the closing brace.
    const auto rest = bytes(pos_, size_, scratch_);
    if (!rest) return std::nullopt;
    const std::size_t last = rest->find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || (*rest)[last] != '}') return std::nullopt;
    auto mempool = read_json_file_text<std::vector<Transaction>>(rest->substr(0, last));
    if (!mempool) return std::nullopt;
    pos_ = size_;
    stage_ = Stage::done;
    return std::move(*mempool);
}

std::optional<Block> read_block_text(std::string_view text) {
    auto block = read_json_file_text<Block>(text);
    if (!block) return std::nullopt;
    return std::move(*block);
}

std::optional<PersistedUtxo> read_utxo_text(std::string_view text) {
    auto utxo = read_json_file_text<PersistedUtxo>(text);
    if (!utxo) return std::nullopt;
    return std::move(*utxo);
}

namespace {

std::optional<PersistedChainState> read_record_in_windows(ChainTextWindows& windows, std::size_t bytes) {
    PersistedChainState record;
    auto network = windows.network();
    if (!network) return std::nullopt;
    record.network = std::move(*network);
    auto read_list = [&](auto next, auto& into) {
        for (;;) {
            auto run = next(bytes);
            if (!run) return false;
            if (run->empty()) return true;
            if (into.empty()) into = std::move(*run);
            else std::move(run->begin(), run->end(), std::back_inserter(into));
        }
    };
    if (!read_list([&](std::size_t n) { return windows.next_blocks(n); }, record.blocks) ||
        !read_list([&](std::size_t n) { return windows.next_utxos(n); }, record.utxos))
        return std::nullopt;
    auto mempool = windows.mempool();
    if (!mempool) return std::nullopt;
    record.mempool = std::move(*mempool);
    return record;
}

}  // namespace

std::optional<PersistedChainState> read_chain_text_in_windows(std::string_view text, std::size_t bytes) {
    ChainTextWindows windows(text);
    return read_record_in_windows(windows, bytes);
}

std::optional<PersistedChainState> read_chain_text_in_windows(std::size_t size, ChainTextReader read,
                                                              std::size_t bytes) {
    ChainTextWindows windows(size, std::move(read));
    return read_record_in_windows(windows, bytes);
}

std::optional<std::vector<Block>> read_block_texts(std::span<const std::string_view> pieces, JsonOrigin origin,
                                                   std::size_t enclosing_frames) {
    std::vector<Block> blocks;
    if (!read_pieces(pieces, blocks, origin, enclosing_frames)) return std::nullopt;
    return blocks;
}

Result<PersistedChainState> parse_chain_json_parallel(std::string_view bytes) {
    // Every piece read whole and strictly, joined by exactly the layout's
    // separators, is exactly the whole text's reading; anything else (and
    // every error, whose text and position belong to the whole) is left to
    // the whole-text reader.
    // One window spans a whole list unless a list end hides in it.
    if (auto record = read_chain_text_in_windows(bytes, bytes.size())) return std::move(*record);
    return parse_chain_json(bytes);
}

std::string persisted_chain_json_text(const PersistedChainState& record, JsonStyle style) {
    return to_json(record, style);
}

}  // namespace vove
