#include "extensions/library_records.h"

#include <algorithm>
#include <array>

#include "extensions/record_memo.h"
#include "ledger/address.h"
#include "util/text.h"

namespace vove {

namespace {

// An address the parser accepts is written back in one form: no blanks
// around it and lowercase digits. A piece already in that form is its own
// canonical text, so only other spellings pay for a second checksum.
bool in_written_form(std::string_view piece) {
    return trim_ws(piece).size() == piece.size() &&
           std::ranges::none_of(piece, [](char c) { return c >= 'A' && c <= 'F'; });
}

std::optional<std::string> canonical_address(std::string_view piece, const ChainParams& params) {
    const auto address = parse_network_address(piece, params.network.address_prefix);
    if (!address) return std::nullopt;
    if (in_written_form(piece)) return std::string(piece);
    return format_address(*address);
}

std::optional<std::string> id_field(std::string_view piece) {
    auto id = parse_library_id(piece, "");
    if (!id) return std::nullopt;
    return std::move(*id);
}

std::optional<std::string> kind_field(std::string_view piece) {
    auto kind = parse_library_target_kind(piece);
    if (!kind) return std::nullopt;
    return std::move(*kind);
}

#define VOVE_PIECE(var, expr)              \
    auto var##_opt_ = (expr);              \
    if (!var##_opt_) return std::nullopt;  \
    auto var = std::move(*var##_opt_)

std::optional<LibraryAction> read_post(std::span<const std::string_view> f, const ChainParams& params) {
    const auto& lib = params.library;
    VOVE_PIECE(author, canonical_address(f[0], params));
    VOVE_PIECE(title, parse_library_text_field(f[1], lib.max_title_bytes));
    VOVE_PIECE(category, parse_library_text_field(f[2], lib.max_category_bytes));
    const auto index = parse_unsigned<std::uint32_t>(f[3]);
    const auto total = parse_unsigned<std::uint32_t>(f[4]);
    if (!index || !total) return std::nullopt;
    VOVE_PIECE(page, parse_library_text_field(f[5], lib.max_page_bytes));
    return LibraryPostPage{std::move(author), std::move(title), std::move(category),
                           std::move(page), *index, *total};
}

std::optional<LibraryAction> read_comment(std::span<const std::string_view> f,
                                          const ChainParams& params) {
    VOVE_PIECE(post, id_field(f[0]));
    std::optional<std::string> parent;
    if (f[1] != "-") {
        VOVE_PIECE(id, id_field(f[1]));
        parent = std::move(id);
    }
    VOVE_PIECE(author, canonical_address(f[2], params));
    VOVE_PIECE(body, parse_library_text_field(f[3], params.library.max_comment_bytes));
    return LibraryCommentAction{std::move(post), std::move(author), std::move(body),
                                std::move(parent)};
}

std::optional<LibraryAction> read_vote(std::span<const std::string_view> f, const ChainParams& params) {
    VOVE_PIECE(kind, kind_field(f[0]));
    VOVE_PIECE(target, id_field(f[1]));
    VOVE_PIECE(voter, canonical_address(f[2], params));
    if (f[3] != "up" && f[3] != "down") return std::nullopt;
    return LibraryVoteAction{std::move(kind), std::move(target), std::move(voter), f[3] == "up"};
}

std::optional<LibraryAction> read_edit(std::span<const std::string_view> f, const ChainParams& params) {
    const auto& lib = params.library;
    VOVE_PIECE(kind, kind_field(f[0]));
    VOVE_PIECE(target, id_field(f[1]));
    VOVE_PIECE(author, canonical_address(f[2], params));
    VOVE_PIECE(title, parse_library_text_field(f[3], lib.max_title_bytes));
    VOVE_PIECE(category, parse_library_text_field(f[4], lib.max_category_bytes));
    VOVE_PIECE(body, parse_library_text_field(f[5], library_edit_body_limit(params, kind)));
    return LibraryEditAction{std::move(kind),  std::move(target),   std::move(author),
                             std::move(title), std::move(category), std::move(body)};
}

std::optional<LibraryAction> read_delete(std::span<const std::string_view> f,
                                         const ChainParams& params) {
    VOVE_PIECE(kind, kind_field(f[0]));
    VOVE_PIECE(target, id_field(f[1]));
    VOVE_PIECE(author, canonical_address(f[2], params));
    return LibraryDeleteAction{std::move(kind), std::move(target), std::move(author)};
}

#undef VOVE_PIECE

// The "|" pieces of a record without a list on the heap (every record of a
// block is read several times). No form has more than nine pieces, so the
// count stops one past the room kept: a longer record has no form either.
struct RecordPieces {
    std::array<std::string_view, 10> at;
    std::size_t count = 0;
};

RecordPieces split_record(std::string_view text) {
    RecordPieces out;
    std::size_t start = 0;
    while (out.count < out.at.size()) {
        const std::size_t sep = text.find('|', start);
        if (sep == std::string_view::npos) {
            out.at[out.count++] = text.substr(start);
            return out;
        }
        out.at[out.count++] = text.substr(start, sep - start);
        start = sep + 1;
    }
    out.count = out.at.size() + 1;
    return out;
}

}  // namespace

std::optional<LibraryAction> parse_library_marker(std::span<const std::uint8_t> script,
                                                  const ChainParams& params) {
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (!text.starts_with(kLibraryPrefix) || !is_valid_utf8(text)) return std::nullopt;
    const RecordPieces pieces = split_record(text);
    if (pieces.count < 3 || pieces.count > pieces.at.size() || pieces.at[2] != "v1") return std::nullopt;
    const std::string_view kind = pieces.at[1];
    const auto fields = std::span<const std::string_view>(pieces.at.data(), pieces.count).subspan(3);
    const std::size_t n = pieces.count;
    if (kind == "post" && n == 9) return read_post(fields, params);
    if (kind == "comment" && n == 7) return read_comment(fields, params);
    if (kind == "vote" && n == 7) return read_vote(fields, params);
    if (kind == "edit" && n == 9) return read_edit(fields, params);
    if (kind == "delete" && n == 6) return read_delete(fields, params);
    return std::nullopt;
}

std::vector<LibraryEntry> collect_library_actions(std::span<const TxOut> outputs,
                                                  const ChainParams& params) {
    thread_local RecordMemo<std::optional<LibraryAction>, LibrarySettings> memo;
    std::vector<LibraryEntry> entries;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& script = outputs[i].script_pubkey;
        // Payments are the common case: skip them before any parsing.
        if (script.size() < kLibraryPrefix.size() || script[0] != 'L') continue;
        auto action = memo.get(script, params.network, params.library,
                               [&](std::span<const std::uint8_t> bytes) { return parse_library_marker(bytes, params); });
        if (action) entries.push_back(LibraryEntry{std::move(*action), i, outputs[i].value});
    }
    return entries;
}

Result<std::string> parse_library_target_kind(std::string_view text) {
    const std::string kind = to_ascii_lower(trim_ws(text));
    if (kind != "post" && kind != "comment") return fail("Library target kind must be post or comment");
    return kind;
}

Result<std::string> parse_library_id(std::string_view text, std::string_view field_name) {
    std::string id = to_ascii_lower(trim_ws(text));
    bool ok = id.size() == 64;
    for (const char c : id) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return fail(cat("invalid Library ", field_name, " id"));
    return id;
}

std::optional<std::string> parse_library_text_field(std::string_view hex, std::uint64_t limit) {
    // A text longer than twice the limit is refused before decoding.
    if (hex.size() / 2 > limit) return std::nullopt;
    auto bytes = decode_hex(hex);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::uint64_t library_edit_body_limit(const ChainParams& params, std::string_view kind) {
    const auto& lib = params.library;
    if (kind != "post") return lib.max_comment_bytes;
    std::uint64_t product = 0;
    // Saturating: a configuration this large allows any body anyway.
    if (__builtin_mul_overflow(lib.max_pages_per_post, lib.max_page_bytes, &product))
        return ~std::uint64_t{0};
    return product;
}

Result<bool> check_author_spends(std::span<const TxIn> inputs, const CoinView& coins,
                                 std::string_view author, std::string_view network_prefix) {
    const Address address = VOVE_TRY(parse_address(author));
    if (address.prefix != network_prefix) return fail("address prefix mismatch");
    return tx_spends_from_address(inputs, coins, address);
}

}  // namespace vove
