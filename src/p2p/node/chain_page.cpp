#include "p2p/node/chain_page.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ledger/encoding.h"
#include "ledger/json.h"

namespace vove {

namespace {

constexpr std::string_view kHead = R"({"type":"chain","start_height":)";
constexpr std::string_view kBlocksKey = R"(,"blocks":[)";
// Blocks as encoders write them nest five levels; deeper texts are left to
// the whole line's decode (and its nesting limit).
constexpr int kMaxBlockDepth = 16;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes that matter when cutting: brackets, quotes and backslashes. A
// page is mostly digits and commas (byte lists), passed over 16 at a time.
bool is_special(unsigned char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == '\\';
}

std::size_t next_special(const unsigned char* bytes, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    const __m128i open_brace = _mm_set1_epi8('{'), close_brace = _mm_set1_epi8('}');
    const __m128i open_bracket = _mm_set1_epi8('['), close_bracket = _mm_set1_epi8(']');
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open_brace), _mm_cmpeq_epi8(v, close_brace)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, open_bracket), _mm_cmpeq_epi8(v, close_bracket))),
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < size && !is_special(bytes[i])) ++i;
    return i;
}

// The end of the object that opens at `i`, strings skipped whole; npos when
// the text ends first or nests too deep.
std::size_t object_end(std::string_view line, std::size_t i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t size = line.size();
    int depth = 0;
    bool in_string = false;
    for (i = next_special(bytes, i, size); i < size; i = next_special(bytes, i, size)) {
        const unsigned char c = bytes[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped byte is never the closing quote
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxBlockDepth) return std::string_view::npos;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<ChainPage> scan_chain_page(std::string_view line) {
    if (!line.starts_with(kHead)) return std::nullopt;
    std::size_t i = kHead.size();
    const std::size_t digits = i;
    std::uint64_t start = 0;
    while (i < line.size() && is_digit(line[i])) {
        start = start * 10 + static_cast<std::uint64_t>(line[i] - '0');
        if (start > UINT32_MAX) return std::nullopt;
        ++i;
    }
    // A number as an encoder writes it: no sign, no leading zero.
    if (i == digits || (line[digits] == '0' && i - digits > 1)) return std::nullopt;
    if (line.substr(i, kBlocksKey.size()) != kBlocksKey) return std::nullopt;
    i += kBlocksKey.size();

    ChainPage page;
    page.start_height = static_cast<std::uint32_t>(start);
    // An empty page costs nothing to decode.
    if (i >= line.size() || line[i] != '{') return std::nullopt;
    for (;;) {
        const std::size_t end = object_end(line, i);
        if (end == std::string_view::npos) return std::nullopt;
        page.texts.push_back(line.substr(i, end - i));
        i = end;
        if (i < line.size() && line[i] == ',') {
            ++i;
            if (i >= line.size() || line[i] != '{') return std::nullopt;
            continue;
        }
        if (i < line.size() && line[i] == ']') break;
        return std::nullopt;
    }
    ++i;
    if (i >= line.size() || line[i] != '}') return std::nullopt;
    for (++i; i < line.size(); ++i)
        if (!is_ws(line[i])) return std::nullopt;

    page.digests.reserve(page.texts.size());
    for (std::string_view text : page.texts) page.digests.push_back(sha256(bytes_of(text)));
    return page;
}

Result<std::vector<Block>> decode_page_blocks(const ChainPage& page, std::size_t from, std::size_t to) {
    std::vector<Block> blocks;
    to = std::min(to, page.texts.size());
    if (from < to) blocks.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) blocks.push_back(VOVE_TRY(read_json<Block>(page.texts[i], JsonOrigin::wire)));
    return blocks;
}

void HeldBlockTexts::note(std::uint32_t height, const Hash32& text, const Block& held) {
    if (entries_.size() <= height) entries_.resize(std::size_t{height} + 1);
    entries_[height] = Entry{text, hash_block_header(held.header), true};
}

std::size_t HeldBlockTexts::held_prefix(const ChainPage& page, std::span<const Block> held) const {
    std::size_t known = 0;
    for (; known < page.digests.size(); ++known) {
        const std::size_t height = std::size_t{page.start_height} + known;
        if (height >= held.size() || height >= entries_.size()) break;
        const Entry& entry = entries_[height];
        if (!entry.set || entry.text != page.digests[known]) break;
        if (hash_block_header(held[height].header) != entry.block) break;
    }
    return known;
}

}  // namespace vove
