#include "sync/official_files.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "config/chain_params.h"
#include "config/network_params.h"
#include "ledger/chain_file.h"
#include "platform/threads.h"
#include "util/text.h"

namespace vove {

namespace {

bool is_official_network(const ChainParams& params) { return is_public_network(params.network_kind()); }

std::string official_url(std::string_view network_name, std::string_view path) {
    return cat("https://", kOfficialDownloadHost, '/', network_name, path);
}

constexpr std::array<std::string_view, 5> kTailPaths = {
    "/snapshots/tail-64.json", "/snapshots/tail-256.json", "/snapshots/tail-1024.json",
    "/snapshots/tail-2048.json", "/snapshots/tail-4096.json"};

}  // namespace

namespace {

// The array form is judged by its length before its elements: "[1,2]" is an
// array too short for the record, whatever its elements are.
template <class Record>
Result<Record> read_official_record(std::string_view text) {
    const std::string_view body = trim_ws(text);
    if (body.starts_with('[')) {
        constexpr std::size_t expected = std::size(JsonRecord<Record>::fields);
        if (auto elements = read_json<std::vector<JsonRaw>>(text); elements && elements->size() < expected) {
            // Reported where the array ends, as the reader reports positions.
            const std::size_t end = static_cast<std::size_t>(body.data() - text.data()) + body.size();
            std::size_t line = 1, column = 1;
            for (std::size_t i = 0; i < end; ++i) {
                if (text[i] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            return fail(cat("invalid length ", elements->size(), ", expected struct ", JsonRecord<Record>::name,
                            " with ", expected, " elements at line ", line, " column ", column - 1));
        }
    }
    return read_json<Record>(text);
}

}  // namespace

Result<OfficialTipSnapshot> read_official_tip_snapshot(std::string_view text) {
    return read_official_record<OfficialTipSnapshot>(text);
}

namespace {

// The tail as the operator's compact writer lays it out, read across cores:
//   {"network":...,"start_height":...,"tip_height":...,"tip_hash":...,"blocks":[{"header":...},{"header":...}]}
// Every part is read whole and strictly, and the parts joined by exactly
// the layout's separators are exactly the text, so the outcome is the whole
// text's reading. The text before the blocks, closed with an empty list,
// must read as the record: that puts the list's comma at the top of the
// object and rules out a second "blocks". Each block must read whole on its
// own, so a cut inside a string or a nested value fails that block. None on
// any other layout or any failure: the whole-text reader then decides, with
// its own errors.
constexpr std::string_view kTailBlocksKey = ",\"blocks\":[";
constexpr std::string_view kTailBlockGap = "},{\"header\":";
constexpr std::string_view kTailEnd = "]}";
// Below this the whole-text reader is as quick.
constexpr std::size_t kTailAloneBytes = std::size_t{1} << 20;

std::optional<OfficialTailSnapshot> read_compact_tail_in_parts(std::string_view text) {
    if (text.size() < kTailAloneBytes || !text.starts_with('{')) return std::nullopt;
    const std::size_t blocks_key = text.find(kTailBlocksKey);
    const std::string_view whole = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
    if (blocks_key == std::string_view::npos || !whole.ends_with(kTailEnd)) return std::nullopt;
    const std::size_t body_at = blocks_key + kTailBlocksKey.size();
    if (body_at > whole.size() - kTailEnd.size()) return std::nullopt;
    const std::string_view body = whole.substr(body_at, whole.size() - kTailEnd.size() - body_at);

    auto head = read_json<OfficialTailSnapshot>(cat(text.substr(0, blocks_key), ",\"blocks\":[]}"));
    if (!head) return std::nullopt;
    if (body.empty()) return std::move(*head);

    // The cuts: each "}" that "},{"header":" begins ends a block. Each part
    // of the body owns the matches that begin in it.
    const unsigned parts = std::max(1u, platform::hardware_threads());
    std::vector<std::vector<std::size_t>> found(parts);
    platform::parallel_ranges(parts, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) {
            const std::size_t from = body.size() * part / parts;
            const std::size_t to = body.size() * (part + 1) / parts;
            for (std::size_t at = body.find(kTailBlockGap, from); at != std::string_view::npos && at < to;
                 at = body.find(kTailBlockGap, at + 1))
                found[part].push_back(at + 1);
        }
    });
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (const auto& cuts : found)
        for (const std::size_t cut : cuts) {
            pieces.push_back(body.substr(start, cut - start));
            start = cut + 1;  // past the comma
        }
    pieces.push_back(body.substr(start));

    auto blocks = read_block_texts(pieces);
    if (!blocks) return std::nullopt;
    head->blocks = std::move(*blocks);
    return std::move(*head);
}

}  // namespace

Result<OfficialTailSnapshot> read_official_tail_snapshot(std::string_view text) {
    if (auto tail = read_compact_tail_in_parts(text)) return std::move(*tail);
    return read_official_record<OfficialTailSnapshot>(text);
}

std::optional<std::string> official_tip_url(const ChainParams& params) {
    if (!is_official_network(params)) return std::nullopt;
    return official_url(params.network.name, "/snapshots/tip.json");
}

std::vector<std::string> official_tail_urls(const ChainParams& params) {
    std::vector<std::string> urls;
    if (!is_official_network(params)) return urls;
    urls.reserve(kTailPaths.size());
    for (std::string_view path : kTailPaths) urls.push_back(official_url(params.network.name, path));
    return urls;
}

std::vector<std::string> official_snapshot_urls(const ChainParams& params) {
    if (!is_official_network(params)) return {};
    return {official_url(params.network.name, "/snapshots/chain.json"),
            official_url(params.network.name, "/canonical-chain.json")};
}

std::uint32_t tail_file_height(std::string_view url) {
    constexpr std::string_view prefix = "tail-";
    constexpr std::string_view suffix = ".json";
    for (std::string_view piece : split_fields(url, '/')) {
        if (piece.size() < prefix.size() + suffix.size() + 1 || !piece.starts_with(prefix) ||
            !piece.ends_with(suffix))
            continue;
        const auto n = parse_unsigned<std::uint32_t>(
            piece.substr(prefix.size(), piece.size() - prefix.size() - suffix.size()));
        if (n) return *n;
    }
    return UINT32_MAX;
}

void sort_tail_candidates(std::vector<std::string>& urls, std::uint32_t gap) {
    struct Keyed {
        bool short_of_gap;
        std::uint32_t size;
        std::string url;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(urls.size());
    for (std::string& url : urls) {
        const std::uint32_t size = tail_file_height(url);
        keyed.push_back({size < gap, size, std::move(url)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.short_of_gap, a.size) < std::tie(b.short_of_gap, b.size);
    });
    for (std::size_t i = 0; i < urls.size(); ++i) urls[i] = std::move(keyed[i].url);
}

}  // namespace vove
