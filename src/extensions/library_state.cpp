#include "extensions/library_state.h"

#include <algorithm>
#include <set>

#include "extensions/fee_rules.h"
#include "ledger/encoding.h"
#include "util/text.h"

namespace vove {

namespace {

template <class Map>
auto* find_in(Map& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

std::string vote_key(const LibraryVoteAction& vote) {
    return cat(vote.kind, '|', vote.target, '|', vote.voter);
}

Status activation(const ChainParams& params, std::uint32_t height) {
    if (!params.library.enabled || height < params.library.activation_height)
        return fail(cat("Library activates at block #", params.library.activation_height));
    return {};
}

Status marker_value(const LibraryEntry& entry, const ChainParams& params) {
    if (entry.output_atoms != params.library.marker_output_atoms)
        return fail(cat("Library marker output must be exactly ", params.library.marker_output_atoms,
                        " atom(s)"));
    return {};
}

Status require_author(const Transaction& tx, const CoinView& coins, const std::string& author,
                      const ChainParams& params, std::string_view refusal) {
    if (!VOVE_TRY(check_author_spends(tx.inputs, coins, author, params.network.address_prefix)))
        return fail(std::string(refusal));
    return {};
}

// Step 5: one action's own checks against the work.
Status check_action(const Transaction& tx, const LibraryEntry& entry, const LibraryWork& work,
                    const CoinView& coins, const ChainParams& params) {
    VOVE_CHECK(marker_value(entry, params));
    const auto& lib = params.library;
    if (const auto* page = std::get_if<LibraryPostPage>(&entry.action)) {
        if (page->page_total == 0 || page->page_total > lib.max_pages_per_post)
            return fail("Library post page count out of range");
        if (page->page_index >= page->page_total) return fail("Library post page index out of range");
        return require_author(tx, coins, page->author, params,
                              "Library post author must sign/spend from author address");
    }
    if (const auto* comment = std::get_if<LibraryCommentAction>(&entry.action)) {
        if (work.live_post(comment->post_id) == nullptr)
            return fail("Library comment target post not found");
        if (comment->parent) {
            const auto* parent = work.live_comment(*comment->parent);
            if (parent == nullptr) return fail("Library parent comment not found");
            if (parent->post_id != comment->post_id)
                return fail("Library parent comment belongs to a different post");
            if (parent->depth >= lib.max_comment_depth)
                return fail(cat("Library comment nesting exceeds ", lib.max_comment_depth));
        }
        return require_author(tx, coins, comment->author, params,
                              "Library comment author must sign/spend from author address");
    }
    if (const auto* vote = std::get_if<LibraryVoteAction>(&entry.action)) {
        if (vote->kind == "post" && work.live_post(vote->target) == nullptr)
            return fail("Library vote target post not found");
        if (vote->kind == "comment" && work.live_comment(vote->target) == nullptr)
            return fail("Library vote target comment not found");
        return require_author(tx, coins, vote->voter, params,
                              "Library vote author must sign/spend from author address");
    }
    const auto target = [&](const std::string& kind, const std::string& id) -> const std::string* {
        if (kind == "post") {
            const auto* post = work.live_post(id);
            return post ? &post->author : nullptr;
        }
        const auto* comment = work.live_comment(id);
        return comment ? &comment->author : nullptr;
    };
    const auto* edit = std::get_if<LibraryEditAction>(&entry.action);
    const auto* del = std::get_if<LibraryDeleteAction>(&entry.action);
    const std::string& kind = edit ? edit->kind : del->kind;
    const std::string& author = edit ? edit->author : del->author;
    const std::string* target_author = target(kind, edit ? edit->target : del->target);
    if (target_author == nullptr) return fail("Library edit/delete target not found");
    if (*target_author != author) return fail("Library edit/delete author mismatch");
    return require_author(tx, coins, author, params,
                          "Library edit/delete author must sign/spend from author address");
}

}  // namespace

const LibraryPost* LibraryWork::post(const std::string& id) const {
    if (const auto* own = find_in(posts_, id)) return own;
    return find_in(base_->posts, id);
}

const LibraryComment* LibraryWork::comment(const std::string& id) const {
    if (const auto* own = find_in(comments_, id)) return own;
    return find_in(base_->comments, id);
}

const LibraryPost* LibraryWork::live_post(const std::string& id) const {
    const auto* found = post(id);
    return found && !found->deleted ? found : nullptr;
}

const LibraryComment* LibraryWork::live_comment(const std::string& id) const {
    const auto* found = comment(id);
    return found && !found->deleted ? found : nullptr;
}

LibraryPost* LibraryWork::change_post(const std::string& id) {
    if (auto* own = find_in(posts_, id)) return own;
    const auto* base = find_in(base_->posts, id);
    return base ? &posts_.emplace(id, *base).first->second : nullptr;
}

LibraryComment* LibraryWork::change_comment(const std::string& id) {
    if (auto* own = find_in(comments_, id)) return own;
    const auto* base = find_in(base_->comments, id);
    return base ? &comments_.emplace(id, *base).first->second : nullptr;
}

void LibraryWork::add_post(LibraryPost post) {
    auto id = post.id;
    posts_.insert_or_assign(std::move(id), std::move(post));
}

void LibraryWork::add_comment(LibraryComment comment) {
    auto id = comment.id;
    comments_.insert_or_assign(std::move(id), std::move(comment));
}

void LibraryWork::set_vote(const LibraryVoteAction& vote) { votes_.insert_or_assign(vote_key(vote), vote.up); }

namespace {

// Each entry of `from` replaces or joins its key's in `into`; a new key's
// node moves over whole, so the fold keeps the work's allocations.
template <class Map>
void move_entries(Map& from, Map& into) {
    while (!from.empty()) {
        auto node = from.extract(from.begin());
        if (const auto it = into.find(node.key()); it != into.end()) it->second = std::move(node.mapped());
        else into.insert(std::move(node));
    }
}

}  // namespace

void LibraryWork::commit(LibraryFold& fold) && {
    move_entries(posts_, fold.posts);
    move_entries(comments_, fold.comments);
    move_entries(votes_, fold.votes);
}

Status validate_library_tx(const Transaction& tx, std::span<const LibraryEntry> entries,
                           const LibraryWork& work, const CoinView& coins, std::uint32_t height,
                           const ChainParams& params) {
    if (entries.empty()) return {};
    VOVE_CHECK(activation(params, height));
    if (is_coinbase_shaped(tx)) return fail("coinbase cannot contain Library actions");
    if (entries.size() > 256) return fail("Library action count exceeds 256");
    // Every action's own checks run before the mix of actions is looked at.
    for (const auto& entry : entries) VOVE_CHECK(check_action(tx, entry, work, coins, params));

    const auto* first = std::get_if<LibraryPostPage>(&entries.front().action);
    if (first == nullptr) {
        if (entries.size() != 1) return fail("Library non-post tx must contain exactly one action");
        return {};
    }
    std::set<std::uint32_t> indices;
    for (const auto& entry : entries) {
        const auto* page = std::get_if<LibraryPostPage>(&entry.action);
        if (page == nullptr) return fail("Library post tx cannot mix actions");
        if (page->author != first->author || page->title != first->title ||
            page->category != first->category)
            return fail("Library post pages must share author/title/category");
        if (page->page_total != first->page_total) return fail("Library post pages must share page_total");
        if (!indices.insert(page->page_index).second) return fail("duplicate Library post page");
    }
    if (indices.size() != first->page_total)
        return fail("Library post tx must include every page exactly once");
    return {};
}

Status apply_library_actions(LibraryWork& work, const std::string& id, std::uint32_t height,
                             std::uint32_t time, std::span<const LibraryEntry> entries,
                             const ChainParams& params) {
    if (entries.empty()) return {};
    if (const auto* first = std::get_if<LibraryPostPage>(&entries.front().action)) {
        std::vector<const LibraryPostPage*> pages;
        for (const auto& entry : entries) {
            const auto* page = std::get_if<LibraryPostPage>(&entry.action);
            if (page == nullptr) return fail("Library post tx cannot mix actions");
            if (page->author != first->author || page->title != first->title ||
                page->category != first->category || page->page_total != first->page_total)
                return fail("Library post pages must share metadata");
            pages.push_back(page);
        }
        std::ranges::stable_sort(pages, {}, &LibraryPostPage::page_index);
        std::string body;
        for (const auto* page : pages) body += page->page;
        LibraryPost post;
        post.id = id;
        post.author = first->author;
        post.title = first->title;
        post.category = first->category;
        post.body = std::move(body);
        post.created_height = height;
        post.created_time = time;
        work.add_post(std::move(post));
        return {};
    }
    if (entries.size() > 1) return fail("Library non-post tx must contain exactly one action");
    const LibraryAction& action = entries.front().action;
    if (const auto* comment = std::get_if<LibraryCommentAction>(&action)) {
        std::uint64_t depth = 0;
        if (comment->parent) {
            const auto* parent = work.live_comment(*comment->parent);
            depth = parent ? parent->depth + 1 : 1;
        }
        if (depth > params.library.max_comment_depth)
            return fail(cat("Library comment nesting exceeds ", params.library.max_comment_depth));
        LibraryComment record;
        record.id = id;
        record.post_id = comment->post_id;
        record.parent_comment_id = comment->parent;
        record.author = comment->author;
        record.body = comment->body;
        record.depth = depth;
        record.created_height = height;
        record.created_time = time;
        work.add_comment(std::move(record));
    } else if (const auto* edit = std::get_if<LibraryEditAction>(&action)) {
        if (edit->kind == "post") {
            if (auto* post = work.change_post(edit->target)) {
                post->title = edit->title;
                post->category = edit->category;
                post->body = edit->body;
                post->edited_height = height;
                post->edited_time = time;
            }
        } else if (auto* comment = work.change_comment(edit->target)) {
            // A comment has no title or category: the edit's are dropped.
            comment->body = edit->body;
            comment->edited_height = height;
            comment->edited_time = time;
        }
    } else if (const auto* del = std::get_if<LibraryDeleteAction>(&action)) {
        if (del->kind == "post") {
            if (auto* post = work.change_post(del->target)) post->deleted = true;
        } else if (auto* comment = work.change_comment(del->target)) {
            comment->deleted = true;
        }
    }
    // A vote changes no record: votes are counted when a reader asks.
    return {};
}

namespace {

Status fold_block(LibraryFold& fold, const Block& block, std::uint32_t height, const ChainParams& params) {
    LibraryWork work(fold);
    for (std::size_t i = 1; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        const auto entries = collect_library_actions(tx.outputs, params);
        if (entries.empty()) continue;
        for (const auto& entry : entries)
            if (const auto* vote = std::get_if<LibraryVoteAction>(&entry.action)) work.set_vote(*vote);
        VOVE_CHECK(apply_library_actions(work, hash_to_hex_string(compute_txid(tx)), height,
                                         block.header.time, entries, params));
    }
    std::move(work).commit(fold);
    return {};
}

}  // namespace

void advance_library_fold(LibraryFold& fold, const Block& block, std::uint32_t height,
                          const ChainParams& params) {
    if (fold.error || !params.library.enabled || height == 0 ||
        height < params.library.activation_height)
        return;
    if (auto folded = fold_block(fold, block, height, params); !folded)
        fold.error = std::move(folded).error();
}

Result<LibraryState> library_state_of(const LibraryFold& fold) {
    if (fold.error) return fail(*fold.error);
    LibraryState state;
    std::unordered_map<std::string, LibraryPost> posts = fold.posts;
    std::unordered_map<std::string, LibraryComment> comments = fold.comments;
    const auto bump = [](std::uint32_t& counter) {
        if (counter != 0xffffffffu) ++counter;
    };
    for (const auto& [key, up] : fold.votes) {
        const auto pieces = split_fields(key, '|');
        const std::string target(pieces[1]);
        if (pieces[0] == "post") {
            if (auto* post = find_in(posts, target)) bump(up ? post->upvotes : post->downvotes);
        } else if (auto* comment = find_in(comments, target)) {
            bump(up ? comment->upvotes : comment->downvotes);
        }
    }
    for (const auto& [id, comment] : comments)
        if (!comment.deleted)
            if (auto* post = find_in(posts, comment.post_id)) ++post->comment_count;
    state.posts.reserve(posts.size());
    for (auto& [id, post] : posts) state.posts.push_back(std::move(post));
    state.comments.reserve(comments.size());
    for (auto& [id, comment] : comments) state.comments.push_back(std::move(comment));
    std::ranges::sort(state.posts, [](const LibraryPost& a, const LibraryPost& b) {
        return a.created_height != b.created_height ? a.created_height > b.created_height : a.id > b.id;
    });
    std::ranges::sort(state.comments, [](const LibraryComment& a, const LibraryComment& b) {
        return a.created_height != b.created_height ? a.created_height < b.created_height : a.id < b.id;
    });
    return state;
}

std::uint64_t live_post_count(const LibraryFold& fold) {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(fold.posts, [](const auto& entry) { return !entry.second.deleted; }));
}

Status check_library_block(const Block& block, const LibraryFold& before, const UtxoMap& utxos,
                           std::uint32_t height, const ChainParams& params) {
    // Most blocks carry no library record: find the last one that does
    // before building any working state.
    std::size_t last = 0;
    for (std::size_t i = 1; i < block.transactions.size(); ++i)
        for (const auto& out : block.transactions[i].outputs)
            if (out.script_pubkey.size() >= kLibraryPrefix.size() && out.script_pubkey[0] == 'L') last = i;
    // A library that could not be rebuilt fails every block, as a rebuild would.
    if (before.error) return fail(*before.error);
    if (last == 0) return {};
    LibraryWork work(before);
    UtxoOverlay coins(utxos);
    for (std::size_t i = 1; i <= last; ++i) {
        const Transaction& tx = block.transactions[i];
        const Hash32 txid = compute_txid(tx);
        const auto entries = collect_library_actions(tx.outputs, params);
        if (!entries.empty()) {
            VOVE_CHECK(validate_library_tx(tx, entries, work, coins, height, params));
            VOVE_CHECK(apply_library_actions(work, hash_to_hex_string(txid), height,
                                             block.header.time, entries, params));
        }
        // The ledger's own input checks report a transaction that cannot apply.
        (void)coins.apply(tx, height, false, &txid);
    }
    return {};
}

Result<std::uint64_t> library_fee(const ChainParams& params, std::span<const TxOut> outputs,
                                  std::uint32_t height) {
    const auto entries = collect_library_actions(outputs, params);
    if (entries.empty()) return std::uint64_t{0};
    VOVE_CHECK(activation(params, height));
    std::uint64_t bytes = 0;
    bool any_page = false;
    for (const auto& entry : entries) {
        VOVE_CHECK(marker_value(entry, params));
        const auto* page = std::get_if<LibraryPostPage>(&entry.action);
        if (page == nullptr) continue;
        // The first page pays for the title and category once.
        if (!any_page && (__builtin_add_overflow(bytes, page->title.size(), &bytes) ||
                          __builtin_add_overflow(bytes, page->category.size(), &bytes)))
            return fail("Library fee overflow");
        if (__builtin_add_overflow(bytes, page->page.size(), &bytes)) return fail("Library fee overflow");
        any_page = true;
    }
    if (!any_page) return std::uint64_t{0};
    std::uint64_t product = 0, total = 0;
    if (__builtin_mul_overflow(params.library.byte_fee_atoms, bytes, &product))
        return fail("Library byte fee overflow");
    if (__builtin_add_overflow(params.library.base_post_fee_atoms, product, &total))
        return fail("Library post fee overflow");
    return total;
}

Result<std::uint64_t> library_post_fee(std::uint64_t base, std::uint64_t byte_fee, std::uint64_t a,
                                       std::uint64_t b, std::uint64_t c) {
    std::uint64_t sum = 0, product = 0, total = 0;
    if (__builtin_add_overflow(a, b, &sum) || __builtin_add_overflow(sum, c, &sum))
        return fail("Library price overflow");
    if (__builtin_mul_overflow(byte_fee, sum, &product)) return fail("Library byte fee overflow");
    if (__builtin_add_overflow(base, product, &total)) return fail("Library post fee overflow");
    return total;
}

}  // namespace vove
