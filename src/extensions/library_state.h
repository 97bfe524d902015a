#pragma once
// The library of a chain: posts (their pages joined), threaded comments,
// edits, tombstone deletes and votes; the library's rules and fee.
//
// The fold keeps posts and comments by id (ids are txids, so unique) and
// each voter's latest vote per target. Vote counts, comment counts and the
// listing orders are only computed when a reader asks for a LibraryState;
// blocks never need them. Block checks, the mempool and the template judge
// against a LibraryWork, a delta over the fold that is never copied.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/chain_params.h"
#include "extensions/library_records.h"
#include "ledger/records.h"
#include "ledger/tx_checks.h"
#include "util/error.h"

namespace vove {

struct LibraryPost {
    std::string id;
    std::string author;
    std::string title;
    std::string category;
    std::string body;
    std::uint32_t created_height = 0;
    std::uint32_t created_time = 0;
    std::optional<std::uint32_t> edited_height;
    std::optional<std::uint32_t> edited_time;
    bool deleted = false;
    std::uint32_t upvotes = 0;
    std::uint32_t downvotes = 0;
    std::uint64_t comment_count = 0;
    bool operator==(const LibraryPost&) const = default;
};

struct LibraryComment {
    std::string id;
    std::string post_id;
    std::optional<std::string> parent_comment_id;
    std::string author;
    std::string body;
    std::uint64_t depth = 0;
    std::uint32_t created_height = 0;
    std::uint32_t created_time = 0;
    std::optional<std::uint32_t> edited_height;
    std::optional<std::uint32_t> edited_time;
    bool deleted = false;
    std::uint32_t upvotes = 0;
    std::uint32_t downvotes = 0;
    bool operator==(const LibraryComment&) const = default;
};

// What a reader sees: posts newest block first (ties by descending id),
// comments oldest block first (ties by ascending id), counts filled in.
struct LibraryState {
    std::vector<LibraryPost> posts;
    std::vector<LibraryComment> comments;
    bool operator==(const LibraryState&) const = default;
};

// The library's part of the fold. Records carry no counts here.
struct LibraryFold {
    std::unordered_map<std::string, LibraryPost> posts;
    std::unordered_map<std::string, LibraryComment> comments;
    // "{kind}|{target}|{voter}" -> up: each voter's latest vote per target.
    std::unordered_map<std::string, bool> votes;
    // The first replay error met while folding; the library stops there.
    std::optional<Error> error;
    bool operator==(const LibraryFold&) const = default;
};

// A delta over a fold: records added or changed by the transactions judged so far.
class LibraryWork {
public:
    explicit LibraryWork(const LibraryFold& base) : base_(&base) {}

    const LibraryPost* post(const std::string& id) const;
    const LibraryComment* comment(const std::string& id) const;
    const LibraryPost* live_post(const std::string& id) const;
    const LibraryComment* live_comment(const std::string& id) const;
    // Copies a record into the delta for changing it; null when unknown.
    LibraryPost* change_post(const std::string& id);
    LibraryComment* change_comment(const std::string& id);
    void add_post(LibraryPost post);
    void add_comment(LibraryComment comment);
    void set_vote(const LibraryVoteAction& vote);

    void commit(LibraryFold& fold) &&;

private:
    const LibraryFold* base_;
    std::unordered_map<std::string, LibraryPost> posts_;
    std::unordered_map<std::string, LibraryComment> comments_;
    std::unordered_map<std::string, bool> votes_;
};

// Whether the transaction's library actions are allowed on `work` at
// `height` (the height of the block that would carry it).
Status validate_library_tx(const Transaction& tx, std::span<const LibraryEntry> entries,
                           const LibraryWork& work, const CoinView& coins, std::uint32_t height,
                           const ChainParams& params);
// Applies one transaction's actions (no authorization or target checks).
Status apply_library_actions(LibraryWork& work, const std::string& id, std::uint32_t height,
                             std::uint32_t time, std::span<const LibraryEntry> entries,
                             const ChainParams& params);

// Folds the block at `height`; a replay error is kept in the fold, which stops.
void advance_library_fold(LibraryFold& fold, const Block& block, std::uint32_t height,
                          const ChainParams& params);

// The reader's view of a fold: counts and orders computed, or the fold's error.
Result<LibraryState> library_state_of(const LibraryFold& fold);
// Posts that are not deleted.
std::uint64_t live_post_count(const LibraryFold& fold);

// The block rule: every non-coinbase transaction validated, then applied,
// so later ones see earlier ones (and may spend the coins they created).
Status check_library_block(const Block& block, const LibraryFold& before,
                           const UtxoMap& utxos, std::uint32_t height, const ChainParams& params);

// base + byte fee * (a + b + c): what library-create pays.
Result<std::uint64_t> library_post_fee(std::uint64_t base, std::uint64_t byte_fee,
                                       std::uint64_t a, std::uint64_t b, std::uint64_t c);

}  // namespace vove
