// chain.json: the pretty record of a whole chain state, its writer (UTXOs in
// the stored text order) and its reader.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

#include "ledger/chain_state.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "ledger/utxo_order.h"
#include "platform/threads.h"

namespace vove {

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

std::size_t estimate_utxo_json_size(const UtxoMap::value_type& entry) {
    return 340 + entry.second.tx_out.script_pubkey.size() * 10;
}

// The pretty text of a chain state is built in pieces across cores and then
// joined: each piece is what one writer writes for a run of list elements
// where they stand in the whole document, so the join is byte for byte the
// text a single writer would make. Small lists stay on the calling thread.
constexpr std::size_t kElementsPerPiece = 256;

// A top-level member's value as it stands after its key (one level deep).
std::string member_value_text(const std::vector<Transaction>& mempool) {
    std::size_t reserve = 64;
    for (const auto& tx : mempool) reserve += estimate_tx_json_size(tx);
    JsonWriter w(JsonStyle::pretty, reserve);
    w.begin_object();
    w.key("mempool");
    const std::size_t frame = w.size();
    write_json(w, mempool);
    return std::string(w.view().substr(frame));
}

// Writes the `count` elements of a top-level member's list in pieces across
// cores, each piece's writer first put where those elements stand (two
// levels deep), and appends to `segments` what joins them: the list's "[" is
// already there, its closing bracket is appended too; `writers` keeps the
// pieces' buffers.
template <class Estimate, class WriteOne>
void append_list(std::vector<std::string_view>& segments, std::vector<std::unique_ptr<JsonWriter>>& writers,
                 std::size_t count, Estimate estimate, WriteOne write_one) {
    if (count == 0) {
        segments.emplace_back("]");
        return;
    }
    const std::size_t pieces = std::min<std::size_t>(
        std::max<std::size_t>(1, count / kElementsPerPiece), std::size_t{platform::hardware_threads()} * 4);
    std::vector<std::unique_ptr<JsonWriter>> mine(pieces);
    std::vector<std::size_t> frames(pieces);
    platform::parallel_ranges(pieces, 0, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            const std::size_t begin = count * p / pieces;
            const std::size_t end = count * (p + 1) / pieces;
            std::size_t reserve = 64;
            for (std::size_t i = begin; i < end; ++i) reserve += estimate(i);
            auto w = std::make_unique<JsonWriter>(JsonStyle::pretty, reserve);
            w->begin_object();
            w->key("list");
            w->begin_array();
            frames[p] = w->size();
            for (std::size_t i = begin; i < end; ++i) write_one(*w, i);
            mine[p] = std::move(w);
        }
    });
    for (std::size_t p = 0; p < pieces; ++p) {
        if (p > 0) segments.emplace_back(",");
        segments.push_back(mine[p]->view().substr(frames[p]));
        writers.push_back(std::move(mine[p]));
    }
    segments.emplace_back("\n  ]");
}

}  // namespace

std::string chain_json_text(const ChainState& state) {
    using Entry = std::pair<UtxoSortKey, const UtxoMap::value_type*>;
    std::vector<Entry> sorted;
    sorted.reserve(state.utxos.size());
    for (const auto& entry : state.utxos) sorted.emplace_back(UtxoSortKey(entry.first), &entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });

    JsonWriter network(JsonStyle::compact, state.network.size() * 6 + 8);
    network.string(state.network);
    const std::string mempool = member_value_text(state.mempool);

    // The document's own texts between the members mirror what a single
    // writer puts there (the reader's layout constants below).
    std::vector<std::unique_ptr<JsonWriter>> writers;
    std::vector<std::string_view> segments{"{\n  \"network\": ", network.view(), ",\n  \"blocks\": ["};
    append_list(
        segments, writers, state.blocks.size(), [&](std::size_t i) { return estimate_block_json_size(state.blocks[i]); },
        [&](JsonWriter& w, std::size_t i) { write_json(w, state.blocks[i]); });
    segments.emplace_back(",\n  \"utxos\": [");
    append_list(
        segments, writers, sorted.size(), [&](std::size_t i) { return estimate_utxo_json_size(*sorted[i].second); },
        [&](JsonWriter& w, std::size_t i) {
            w.begin_object();
            w.key("outpoint");
            write_json(w, sorted[i].second->first);
            w.key("coin");
            write_json(w, sorted[i].second->second);
            w.end_object();
        });
    segments.emplace_back(",\n  \"mempool\": ");
    segments.emplace_back(mempool);
    segments.emplace_back("\n}");

    std::vector<std::size_t> offsets(segments.size() + 1, 0);
    for (std::size_t i = 0; i < segments.size(); ++i) offsets[i + 1] = offsets[i] + segments[i].size();
    std::string text;
    // The joined text is copied across cores too: it is as large as the file.
    text.resize_and_overwrite(offsets.back(), [&](char* out, std::size_t n) {
        const unsigned threads = writers.size() > 2 ? 0 : 1;
        platform::parallel_ranges(segments.size(), threads, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                std::memcpy(out + offsets[i], segments[i].data(), segments[i].size());
        });
        return n;
    });
    return text;
}

Status write_chain_json(const std::filesystem::path& path, const ChainState& state) {
    return write_file_atomically(path, chain_json_text(state));
}

Status save_chain_state(const Config& config, const ChainState& state) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    // The text is built before the inter-process lock is taken, so other
    // processes wait only for the write itself.
    const std::string text = chain_json_text(state);
    auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return write_file_atomically(paths.chain, text);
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

// The element texts of a top-level list whose body (between "[" and "]") is
// `body`, cut at the lines "    }," that end an element; the cuts are found
// across cores. Empty when the body holds no element. Each text is one
// element only if it reads as one: the caller reads every piece strictly.
std::vector<std::string_view> cut_elements(std::string_view body) {
    std::vector<std::string_view> pieces;
    if (body.empty()) return pieces;
    const unsigned parts = std::max(1u, platform::hardware_threads());
    std::vector<std::vector<std::size_t>> found(parts);
    // Each part owns the '}' bytes that start in it; '}' is rare in the
    // pretty text (byte lists are numbers), so memchr runs at memory speed.
    platform::parallel_ranges(parts, parts, [&](std::size_t begin, std::size_t end) {
        for (std::size_t part = begin; part < end; ++part) {
            const std::size_t from = body.size() * part / parts;
            const std::size_t to = body.size() * (part + 1) / parts;
            const char* base = body.data();
            std::size_t at = from;
            while (at < to) {
                const void* hit = std::memchr(base + at, '}', to - at);
                if (hit == nullptr) break;
                const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
                at = p + 1;
                if (p + 1 < kElementEnd.size()) continue;
                const std::size_t start = p + 1 - kElementEnd.size();
                if (body.compare(start, kElementEnd.size(), kElementEnd) == 0 &&
                    body.compare(p + 1, kElementGap.size(), kElementGap) == 0)
                    found[part].push_back(p + 1);
            }
        }
    });
    std::size_t start = 0;
    for (const auto& cuts : found) {
        for (const std::size_t cut : cuts) {
            pieces.push_back(body.substr(start, cut - start));
            start = cut + 1;  // past the comma
        }
    }
    pieces.push_back(body.substr(start));
    return pieces;
}

// Reads every piece as one T into `out` across cores; false when any fails.
template <class T>
bool read_pieces(std::span<const std::string_view> pieces, std::vector<T>& out) {
    out.resize(pieces.size());
    std::atomic<bool> ok{true};
    platform::parallel_ranges(pieces.size(), 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
            auto read = read_json<T>(pieces[i]);
            if (!read) {
                ok.store(false, std::memory_order_relaxed);
                return;
            }
            out[i] = std::move(*read);
        }
    });
    return ok.load();
}

// The record of a text in the canonical layout, read in pieces; none when
// the text is laid out otherwise or a piece does not read.
std::optional<PersistedChainState> parse_canonical_layout(std::string_view text) {
    if (!text.starts_with(kHead)) return std::nullopt;
    const std::size_t blocks_key = text.find(kBlocksKey, kHead.size());
    if (blocks_key == std::string_view::npos) return std::nullopt;
    PersistedChainState record;
    auto network = read_json<std::string>(text.substr(kHead.size(), blocks_key - kHead.size()));
    if (!network) return std::nullopt;
    record.network = std::move(*network);

    // A list body: "]" at once, or elements up to the first "\n  ]".
    auto list_body = [&](std::size_t open, std::size_t& after) -> std::optional<std::string_view> {
        if (open < text.size() && text[open] == ']') {
            after = open + 1;
            return std::string_view{};
        }
        const std::size_t close = text.find(kListEnd, open);
        if (close == std::string_view::npos) return std::nullopt;
        after = close + kListEnd.size();
        return text.substr(open, close - open);
    };
    std::size_t after_blocks = 0;
    const auto blocks_body = list_body(blocks_key + kBlocksKey.size(), after_blocks);
    if (!blocks_body || text.compare(after_blocks, kUtxosKey.size(), kUtxosKey) != 0) return std::nullopt;
    std::size_t after_utxos = 0;
    const auto utxos_body = list_body(after_blocks + kUtxosKey.size(), after_utxos);
    if (!utxos_body || text.compare(after_utxos, kMempoolKey.size(), kMempoolKey) != 0) return std::nullopt;
    // The mempool is the last member: its value runs to the closing brace.
    const std::size_t mempool_at = after_utxos + kMempoolKey.size();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || last < mempool_at || text[last] != '}') return std::nullopt;

    const auto block_pieces = cut_elements(*blocks_body);
    const auto utxo_pieces = cut_elements(*utxos_body);
    auto mempool = read_json<std::vector<Transaction>>(text.substr(mempool_at, last - mempool_at));
    if (!mempool) return std::nullopt;
    record.mempool = std::move(*mempool);
    if (!read_pieces(block_pieces, record.blocks) || !read_pieces(utxo_pieces, record.utxos))
        return std::nullopt;
    return record;
}

}  // namespace

Result<PersistedChainState> parse_chain_json_parallel(std::string_view bytes) {
    // Every piece read whole and strictly, joined by exactly the layout's
    // separators, is exactly the whole text's reading; anything else (and
    // every error, whose text and position belong to the whole) is left to
    // the whole-text reader.
    if (auto record = parse_canonical_layout(bytes)) return std::move(*record);
    return parse_chain_json(bytes);
}

std::string persisted_chain_json_text(const PersistedChainState& record, JsonStyle style) {
    return to_json(record, style);
}

}  // namespace vove
