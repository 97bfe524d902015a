#pragma once
// Library marker records: outputs whose script is an ASCII record beginning
// "LIB1|" (post pages, comments, votes, edits, tombstone deletes), their
// field parsers (shared with the library commands) and the authorship test.
//
// Parsing never fails: an output that is not a well-formed record is an
// ordinary output. Whether a parsed action is allowed is the library
// rules' business.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"

namespace vove {

inline constexpr std::string_view kLibraryPrefix = "LIB1|";

struct LibraryPostPage {
    std::string author;  // canonical address text
    std::string title;
    std::string category;
    std::string page;
    std::uint32_t page_index = 0;
    std::uint32_t page_total = 0;
    bool operator==(const LibraryPostPage&) const = default;
};

struct LibraryCommentAction {
    std::string post_id;
    std::string author;
    std::string body;
    std::optional<std::string> parent;
    bool operator==(const LibraryCommentAction&) const = default;
};

struct LibraryVoteAction {
    std::string kind;  // "post" or "comment"
    std::string target;
    std::string voter;
    bool up = false;
    bool operator==(const LibraryVoteAction&) const = default;
};

struct LibraryEditAction {
    std::string kind;
    std::string target;
    std::string author;
    std::string title;
    std::string category;
    std::string body;
    bool operator==(const LibraryEditAction&) const = default;
};

struct LibraryDeleteAction {
    std::string kind;
    std::string target;
    std::string author;
    bool operator==(const LibraryDeleteAction&) const = default;
};

using LibraryAction = std::variant<LibraryPostPage, LibraryCommentAction, LibraryVoteAction,
                                   LibraryEditAction, LibraryDeleteAction>;

struct LibraryEntry {
    LibraryAction action;
    std::size_t output_index = 0;
    std::uint64_t output_atoms = 0;
    bool operator==(const LibraryEntry&) const = default;
};

std::optional<LibraryAction> parse_library_marker(std::span<const std::uint8_t> script,
                                                  const ChainParams& params);
// Every library record among the outputs, in output order.
std::vector<LibraryEntry> collect_library_actions(std::span<const TxOut> outputs,
                                                  const ChainParams& params);

// "post" or "comment", trimmed and lower-cased; else "Library target kind
// must be post or comment".
Result<std::string> parse_library_target_kind(std::string_view text);
// 64 hex digits, trimmed and lower-cased; else "invalid Library {field} id".
Result<std::string> parse_library_id(std::string_view text, std::string_view field_name);
// Hex of a UTF-8 text of at most `limit` bytes.
std::optional<std::string> parse_library_text_field(std::string_view hex, std::uint64_t limit);
// The byte limit of an edit's body: a whole post for a post, a comment's otherwise.
std::uint64_t library_edit_body_limit(const ChainParams& params, std::string_view kind);

// True when an input spends a coin in `coins` paying the author's address.
// The address's parse errors, and "address prefix mismatch", are returned.
Result<bool> check_author_spends(std::span<const TxIn> inputs, const CoinView& coins,
                                 std::string_view author, std::string_view network_prefix);

}  // namespace vove
