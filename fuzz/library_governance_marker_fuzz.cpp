// The library and governance records. Any script goes into both parsers:
// at most one accepts it (their prefixes differ), the collectors find
// exactly what the parsers accept, an accepted library record written back
// in its canonical text parses to the same action, and an accepted
// governance record keeps its checked texts within their limits and free of
// the separator.

#include "config/config.h"
#include "driver.h"
#include "extensions/governance_records.h"
#include "extensions/library_records.h"
#include "support/governance.h"
#include "util/text.h"

namespace vove::fuzz {
namespace {

Config marker_config() {
    Config config;
    config.network.address_prefix = "rzav";
    auto& lib = config.library;
    lib.max_title_bytes = 8;
    lib.max_category_bytes = 8;
    lib.max_page_bytes = 16;
    lib.max_pages_per_post = 4;
    lib.max_comment_bytes = 16;
    config.verified_governance = testing::governance_settings({.enabled = false});
    return config;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string hex_of(std::string_view s) { return encode_hex(bytes_of(s)); }

// The canonical text of a library action.
std::string library_text(const LibraryAction& action) {
    if (const auto* p = std::get_if<LibraryPostPage>(&action))
        return cat("LIB1|post|v1|", p->author, "|", hex_of(p->title), "|", hex_of(p->category), "|",
                   p->page_index, "|", p->page_total, "|", hex_of(p->page));
    if (const auto* c = std::get_if<LibraryCommentAction>(&action))
        return cat("LIB1|comment|v1|", c->post_id, "|", c->parent ? *c->parent : std::string("-"), "|",
                   c->author, "|", hex_of(c->body));
    if (const auto* v = std::get_if<LibraryVoteAction>(&action))
        return cat("LIB1|vote|v1|", v->kind, "|", v->target, "|", v->voter, "|", v->up ? "up" : "down");
    if (const auto* e = std::get_if<LibraryEditAction>(&action))
        return cat("LIB1|edit|v1|", e->kind, "|", e->target, "|", e->author, "|", hex_of(e->title), "|",
                   hex_of(e->category), "|", hex_of(e->body));
    const auto& d = std::get<LibraryDeleteAction>(action);
    return cat("LIB1|delete|v1|", d.kind, "|", d.target, "|", d.author);
}

bool clean(std::string_view text, std::size_t max) {
    return text.size() <= max && text.find('|') == std::string_view::npos && trim_ws(text) == text;
}

}  // namespace

void run_one(std::string_view input) {
    static const Config config = marker_config();
    const Bytes script = bytes_of(input);
    const auto library = parse_library_marker(script, config);
    const auto governance = parse_governance_marker(script, config);
    check(!(library && governance), "both parsers accepted one script");
    const TxOut outputs[] = {TxOut{1, script}};
    check(collect_library_actions(outputs, config).size() == (library ? 1u : 0u),
          "library collector and parser disagree");
    check(collect_governance_actions(outputs, config).size() == (governance ? 1u : 0u),
          "governance collector and parser disagree");
    if (library) {
        accepted();
        check(is_valid_utf8(input), "accepted a library record that is not UTF-8");
        check(parse_library_marker(bytes_of(library_text(*library)), config) == library,
              "library record does not round-trip");
    }
    if (governance) {
        accepted();
        if (const auto* r = std::get_if<GovernanceReportAction>(&*governance))
            check(clean(r->target_kind, 32) && clean(r->target_id, 96) && clean(r->category, 48) &&
                      clean(r->severity, 16) && clean(r->evidence_reference, 16),
                  "report text out of bounds");
        if (const auto* v = std::get_if<GovernanceVote>(&*governance))
            check(clean(v->proposal_kind, 32) && clean(v->proposal_id, 96), "vote text out of bounds");
        if (const auto* w = std::get_if<GovernanceWallet>(&*governance))
            check(clean(w->display_name, 8) && clean(w->avatar_reference, 16), "wallet text out of bounds");
    }
}

}  // namespace vove::fuzz
