// The library commands: five writers that build, sign, admit and relay one
// transaction each, and the two readers of the folded library. Writers leave
// every library rule (targets, authorship, nesting) to mempool admission.

#include <iostream>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "extensions/commands/commands.h"
#include "extensions/hooks.h"
#include "extensions/library_state.h"
#include "ledger/address.h"
#include "ledger/amount.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "util/json_print.h"
#include "util/left_to_exit.h"
#include "util/text.h"
#include "wallet/coins.h"
#include "wallet/outbox.h"
#include "wallet/signing.h"
#include "wallet/wallet_file.h"

namespace vove {

namespace {

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b, std::string_view overflow) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return fail(std::string(overflow));
    return sum;
}

// A free text argument: trimmed, bounded, then hex-encoded for the marker.
Result<std::string> text_field(std::string_view text, std::uint64_t limit, std::string_view name) {
    const std::string_view t = trim_ws(text);
    if (t.size() > limit) return fail(cat("Library ", name, " exceeds ", limit, " bytes"));
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
}

// What one writer asks of the common road.
struct LibraryWrite {
    std::uint64_t marker_count = 1;
    // Atoms beyond the markers and the fee (the library fee of a post).
    std::uint64_t extra_atoms = 0;
    std::string target_overflow;
    std::string marker_overflow;  // only a post has several markers
    std::string label;
    // Step (c): the marker texts for the author's canonical address.
    std::function<Result<std::vector<std::string>>(const std::string& author)> markers;
    // Step (a) after the author is known (a post's page split).
    std::function<Status()> after_author;
};

struct Written {
    Hash32 txid{};
    std::uint64_t relayed = 0;
    std::size_t mempool_size = 0;
};

Result<Written> write_library_tx(const Config& config, const NodeServices& node,
                                 const std::string& fee_text, LibraryWrite& write,
                                 StoredChain& stored, const WalletFile& wallet) {
    const ChainState& chain = stored.loaded.state;
    const std::uint64_t fee = VOVE_TRY(parse_coin_amount(fee_text));
    const auto& lib = config.library;
    const std::uint32_t next_height = chain_tip_height(chain) + 1;
    if (!lib.enabled || next_height < lib.activation_height)
        return fail(cat("Library activates at block #", lib.activation_height));

    const WalletKey* author_key = default_wallet_key(wallet);
    if (author_key == nullptr) return fail("wallet empty");
    const Address author_address = VOVE_TRY(parse_address(author_key->address));
    if (author_address.prefix != config.network.address_prefix) return fail("address prefix mismatch");
    const std::string author = format_address(author_address);
    if (write.after_author) VOVE_CHECK(write.after_author());

    std::uint64_t markers_total = 0;
    if (__builtin_mul_overflow(lib.marker_output_atoms, write.marker_count, &markers_total))
        return fail(write.marker_overflow);
    std::uint64_t target = VOVE_TRY(checked_add(fee, markers_total, write.target_overflow));
    target = VOVE_TRY(checked_add(target, write.extra_atoms, write.target_overflow));

    // The author's coins first: the record is only admitted when an input
    // spends from the author's address.
    const Bytes author_script = build_p2pkh_script(author_address);
    const CoinSelection selection = VOVE_TRY(select_spendable_coins_preferring(
        wallet.keys, chain, config.consensus.coinbase_maturity, target, author_script));
    if (lib.marker_output_atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    const std::vector<std::string> markers = VOVE_TRY(write.markers(author));

    Transaction tx;
    tx.version = 1;
    tx.locktime = 0;
    for (const auto& marker : markers)
        tx.outputs.push_back(TxOut{lib.marker_output_atoms, Bytes(marker.begin(), marker.end())});
    const std::uint64_t change = selection.total_atoms - target;
    if (change > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    if (change > 0) tx.outputs.push_back(TxOut{change, author_script});
    tx.inputs = inputs_from_selected_coins(selection.coins);
    tx = VOVE_TRY(sign_transaction_inputs(std::move(tx), selection.coins));

    Written written;
    VOVE_CHECK(update_chain(config, stored, [&](LoadedChain& current) -> Status {
        written.txid = VOVE_TRY(accept_to_mempool(current, tx, config));
        return {};
    }));
    written.mempool_size = stored.loaded.state.mempool.size();
    written.relayed = record_and_relay_pending_tx(config, node, stored.loaded.state.blocks.size(), tx,
                                                  written.txid, write.label);
    return written;
}

// The common road: catch-up (its outcome dropped), chain and wallet, the
// command's own step (a), then the writer.
template <class Before>
Result<Written> run_writer(const Config& config, const NodeServices& node,
                           const std::string& fee_text, LibraryWrite& write, Before&& before_fee) {
    catch_up_in_silence(config, node);
    LeftToExit kept(VOVE_TRY(open_stored_chain_for_writing(config, feature_hooks())));
    StoredChain& stored = *kept;
    const WalletFile wallet = VOVE_TRY(load_wallet(config));
    VOVE_CHECK(before_fee());
    return write_library_tx(config, node, fee_text, write, stored, wallet);
}

nlohmann::json written_json(const Written& written) {
    return nlohmann::json{{"txid", hash_to_hex(written.txid)},
                          {"relayed_to_peers", written.relayed},
                          {"local_mempooltx", written.mempool_size}};
}

nlohmann::json optional_number(const std::optional<std::uint32_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json post_json(const LibraryPost& post) {
    return nlohmann::json{{"id", post.id},
                          {"author", post.author},
                          {"title", to_valid_utf8(post.title)},
                          {"category", to_valid_utf8(post.category)},
                          {"body", to_valid_utf8(post.body)},
                          {"created_height", post.created_height},
                          {"created_time", post.created_time},
                          {"edited_height", optional_number(post.edited_height)},
                          {"edited_time", optional_number(post.edited_time)},
                          {"deleted", post.deleted},
                          {"upvotes", post.upvotes},
                          {"downvotes", post.downvotes},
                          {"comment_count", post.comment_count}};
}

nlohmann::json comment_json(const LibraryComment& comment) {
    return nlohmann::json{
        {"id", comment.id},
        {"post_id", comment.post_id},
        {"parent_comment_id",
         comment.parent_comment_id ? nlohmann::json(*comment.parent_comment_id) : nlohmann::json(nullptr)},
        {"author", comment.author},
        {"body", to_valid_utf8(comment.body)},
        {"depth", comment.depth},
        {"created_height", comment.created_height},
        {"created_time", comment.created_time},
        {"edited_height", optional_number(comment.edited_height)},
        {"edited_time", optional_number(comment.edited_time)},
        {"deleted", comment.deleted},
        {"upvotes", comment.upvotes},
        {"downvotes", comment.downvotes}};
}

// Pages as long as fit, never cutting a character.
Result<std::vector<std::string_view>> split_pages(std::string_view body, std::uint64_t size) {
    std::vector<std::string_view> pages;
    if (body.empty()) return std::vector<std::string_view>{body};
    std::size_t p = 0;
    while (p < body.size()) {
        std::size_t end = p + static_cast<std::size_t>(std::min<std::uint64_t>(size, body.size() - p));
        while (end > p && !is_valid_utf8(body.substr(p, end - p))) --end;
        if (end == p) return fail("Library post contains a UTF-8 character larger than page size");
        pages.push_back(body.substr(p, end - p));
        p = end;
    }
    return pages;
}

}  // namespace

Status cmd_library_create(const Config& config, const NodeServices& node, const std::string& title,
                          const std::string& category, const std::string& body,
                          const std::string& fee) {
    const auto& lib = config.library;
    std::vector<std::string_view> pages;
    std::uint64_t library_fee_atoms = 0;
    LibraryWrite write;
    write.target_overflow = "Library target overflow";
    write.marker_overflow = "Library marker overflow";
    write.label = "cli-library-create";
    write.after_author = [&]() -> Status {
        pages = VOVE_TRY(split_pages(body, lib.max_page_bytes));
        if (pages.size() > lib.max_pages_per_post)
            return fail(cat("Library post exceeds max ", lib.max_pages_per_post, " pages"));
        write.marker_count = pages.size();
        return {};
    };
    write.markers = [&](const std::string& author) -> Result<std::vector<std::string>> {
        std::vector<std::string> markers;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string t = VOVE_TRY(text_field(title, lib.max_title_bytes, "title"));
            const std::string c = VOVE_TRY(text_field(category, lib.max_category_bytes, "category"));
            const std::string p = VOVE_TRY(text_field(pages[i], lib.max_page_bytes, "page"));
            markers.push_back(cat("LIB1|post|v1|", author, "|", t, "|", c, "|", i, "|", pages.size(), "|", p));
        }
        return markers;
    };
    const Written written = VOVE_TRY(run_writer(config, node, fee, write, [&]() -> Status {
        // Paid on the arguments as given, so never below what the stored post requires.
        library_fee_atoms = VOVE_TRY(library_post_fee(lib.base_post_fee_atoms, lib.byte_fee_atoms,
                                                      title.size(), category.size(), body.size()));
        write.extra_atoms = library_fee_atoms;
        return {};
    }));
    if (library_fee_atoms > MAX_MONEY) return fail("amount exceeds MAX_MONEY");
    nlohmann::json out = written_json(written);
    out["post_id"] = hash_to_hex(written.txid);
    out["protocol_fee_to_miner_atoms"] = library_fee_atoms;
    out["protocol_fee_to_miner_zav"] = format_coin_amount(library_fee_atoms);
    return print_json(out);
}

Status cmd_library_comment(const Config& config, const NodeServices& node, const std::string& post_id,
                           const std::string& body, const std::optional<std::string>& parent_arg,
                           const std::string& fee) {
    std::optional<std::string> parent;
    LibraryWrite write;
    write.target_overflow = "Library comment target overflow";
    write.label = "cli-library-comment";
    write.markers = [&](const std::string& author) -> Result<std::vector<std::string>> {
        const std::string post = VOVE_TRY(parse_library_id(post_id, "post"));
        const std::string parent_field =
            parent ? VOVE_TRY(parse_library_id(*parent, "parent comment")) : std::string("-");
        const std::string b = VOVE_TRY(text_field(body, config.library.max_comment_bytes, "comment"));
        return std::vector<std::string>{cat("LIB1|comment|v1|", post, "|", parent_field, "|", author, "|", b)};
    };
    const Written written = VOVE_TRY(run_writer(config, node, fee, write, [&]() -> Status {
        if (parent_arg) {
            const std::string_view t = trim_ws(*parent_arg);
            if (!t.empty() && t != "-") parent = std::string(t);
        }
        return {};
    }));
    nlohmann::json out = written_json(written);
    out["comment_id"] = hash_to_hex(written.txid);
    return print_json(out);
}

Status cmd_library_vote(const Config& config, const NodeServices& node, const std::string& target_kind,
                        const std::string& target_id, const std::string& direction,
                        const std::string& fee) {
    bool up = false;
    LibraryWrite write;
    write.target_overflow = "Library vote target overflow";
    write.label = "cli-library-action";
    write.markers = [&](const std::string& author) -> Result<std::vector<std::string>> {
        const std::string kind = VOVE_TRY(parse_library_target_kind(target_kind));
        const std::string id = VOVE_TRY(parse_library_id(target_id, "target"));
        return std::vector<std::string>{
            cat("LIB1|vote|v1|", kind, "|", id, "|", author, "|", up ? "up" : "down")};
    };
    const Written written = VOVE_TRY(run_writer(config, node, fee, write, [&]() -> Status {
        // Anything but "up" (any case) or "+" is a down vote; the direction never fails.
        const std::string d = to_ascii_lower(trim_ws(direction));
        up = d == "up" || d == "+";
        return {};
    }));
    return print_json(written_json(written));
}

Status cmd_library_edit(const Config& config, const NodeServices& node, const std::string& target_kind,
                        const std::string& target_id, const std::string& title,
                        const std::string& category, const std::string& body,
                        const std::string& fee) {
    const auto& lib = config.library;
    LibraryWrite write;
    write.target_overflow = "Library edit target overflow";
    write.label = "cli-library-edit";
    write.markers = [&](const std::string& author) -> Result<std::vector<std::string>> {
        const std::string kind = VOVE_TRY(parse_library_target_kind(target_kind));
        const std::string id = VOVE_TRY(parse_library_id(target_id, "target"));
        const std::string t = VOVE_TRY(text_field(title, lib.max_title_bytes, "title"));
        const std::string c = VOVE_TRY(text_field(category, lib.max_category_bytes, "category"));
        const std::string b =
            VOVE_TRY(text_field(body, library_edit_body_limit(config, kind), "edit body"));
        return std::vector<std::string>{
            cat("LIB1|edit|v1|", kind, "|", id, "|", author, "|", t, "|", c, "|", b)};
    };
    const Written written =
        VOVE_TRY(run_writer(config, node, fee, write, []() -> Status { return {}; }));
    return print_json(written_json(written));
}

Status cmd_library_delete(const Config& config, const NodeServices& node, const std::string& target_kind,
                          const std::string& target_id, const std::string& fee) {
    LibraryWrite write;
    write.target_overflow = "Library delete target overflow";
    write.label = "cli-library-delete";
    write.markers = [&](const std::string& author) -> Result<std::vector<std::string>> {
        const std::string kind = VOVE_TRY(parse_library_target_kind(target_kind));
        const std::string id = VOVE_TRY(parse_library_id(target_id, "target"));
        return std::vector<std::string>{cat("LIB1|delete|v1|", kind, "|", id, "|", author)};
    };
    const Written written =
        VOVE_TRY(run_writer(config, node, fee, write, []() -> Status { return {}; }));
    nlohmann::json out = written_json(written);
    out["note"] = "Library delete is a consensus tombstone; historical chain bytes remain immutable.";
    return print_json(out);
}

Status cmd_library_list(const Config& config) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const LibraryState state = VOVE_TRY(replay_library_state(config, loaded.features));
    nlohmann::json posts = nlohmann::json::array();
    for (const auto& post : state.posts)
        if (!post.deleted) posts.push_back(post_json(post));
    const auto& lib = config.library;
    const bool active = lib.enabled && chain_tip_height(loaded.state) + 1 >= lib.activation_height;
    return print_json(nlohmann::json{
        {"activation_height", lib.activation_height}, {"active", active}, {"posts", posts}});
}

Status cmd_library_read(const Config& config, const std::string& post_id) {
    LeftToExit kept(VOVE_TRY(open_chain_state(config, feature_hooks())));
    LoadedChain& loaded = *kept;
    const LibraryState state = VOVE_TRY(replay_library_state(config, loaded.features));
    // The id is matched as given: neither trimmed nor lower-cased.
    const auto post = std::ranges::find_if(
        state.posts, [&](const LibraryPost& p) { return p.id == post_id && !p.deleted; });
    if (post == state.posts.end()) return fail("post not found");
    nlohmann::json comments = nlohmann::json::array();
    for (const auto& comment : state.comments)
        if (comment.post_id == post->id && !comment.deleted) comments.push_back(comment_json(comment));
    return print_json(nlohmann::json{{"post", post_json(*post)}, {"comments", comments}});
}

}  // namespace vove
