// The folded library and governance states against plain replays that
// follow the rules word for word (lists scanned in order, every vote
// rescanned, every lock kept), at every height of random chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "config/config.h"
#include "extensions/governance_state.h"
#include "extensions/library_state.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "support/governance.h"

namespace vove {
namespace {

Config diff_config() {
    Config config;
    config.network.address_prefix = "rzav";
    auto& lib = config.library;
    lib.enabled = true;
    lib.activation_height = 1;
    lib.marker_output_atoms = 1;
    lib.max_title_bytes = 8;
    lib.max_category_bytes = 8;
    lib.max_page_bytes = 8;
    lib.max_pages_per_post = 4;
    lib.max_comment_bytes = 8;
    lib.max_comment_depth = 3;
    config.verified_governance = testing::governance_settings(
        {.moderator_bond_units = "100", .appeal_window_blocks = 7, .max_ref_bytes = 8, .max_avatar_bytes = 100});
    return config;
}

std::string addr(int seed) {
    Hash20 hash{};
    hash[0] = static_cast<std::uint8_t>(seed);
    return format_address(Address{"rzav", hash});
}
std::string hex(std::string_view s) {
    return encode_hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// ---- the plain library replay ----------------------------------------------

LibraryState naive_library(std::span<const Block> blocks, const Config& config) {
    LibraryState state;
    std::map<std::tuple<std::string, std::string, std::string>, bool> votes;
    const auto live_comment = [&](const std::string& id) -> const LibraryComment* {
        for (const auto& c : state.comments)
            if (c.id == id && !c.deleted) return &c;
        return nullptr;
    };
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        for (std::size_t t = 1; t < blocks[h].transactions.size(); ++t) {
            const auto& tx = blocks[h].transactions[t];
            const auto entries = collect_library_actions(tx.outputs, config);
            if (entries.empty()) continue;
            const std::string id = hash_to_hex_string(compute_txid(tx));
            const auto time = blocks[h].header.time;
            const auto height = static_cast<std::uint32_t>(h);
            for (const auto& e : entries)
                if (const auto* v = std::get_if<LibraryVoteAction>(&e.action))
                    votes[{v->kind, v->target, v->voter}] = v->up;
            const LibraryAction& a = entries.front().action;
            if (const auto* first = std::get_if<LibraryPostPage>(&a)) {
                std::vector<const LibraryPostPage*> pages;
                for (const auto& e : entries) pages.push_back(&std::get<LibraryPostPage>(e.action));
                std::ranges::stable_sort(pages, {}, &LibraryPostPage::page_index);
                LibraryPost post{id, first->author, first->title, first->category, "", height, time,
                                 std::nullopt, std::nullopt};
                for (const auto* p : pages) post.body += p->page;
                state.posts.push_back(post);
            } else if (const auto* c = std::get_if<LibraryCommentAction>(&a)) {
                std::uint64_t depth = 0;
                if (c->parent) {
                    const auto* parent = live_comment(*c->parent);
                    depth = parent ? parent->depth + 1 : 1;
                }
                state.comments.push_back(LibraryComment{id, c->post_id, c->parent, c->author, c->body,
                                                        depth, height, time, std::nullopt, std::nullopt});
            } else if (const auto* e = std::get_if<LibraryEditAction>(&a)) {
                if (e->kind == "post") {
                    for (auto& p : state.posts)
                        if (p.id == e->target) {
                            p.title = e->title, p.category = e->category, p.body = e->body;
                            p.edited_height = height, p.edited_time = time;
                            break;
                        }
                } else {
                    for (auto& c2 : state.comments)
                        if (c2.id == e->target) {
                            c2.body = e->body, c2.edited_height = height, c2.edited_time = time;
                            break;
                        }
                }
            } else if (const auto* d = std::get_if<LibraryDeleteAction>(&a)) {
                if (d->kind == "post") {
                    for (auto& p : state.posts)
                        if (p.id == d->target) { p.deleted = true; break; }
                } else {
                    for (auto& c2 : state.comments)
                        if (c2.id == d->target) { c2.deleted = true; break; }
                }
            }
        }
    }
    for (const auto& [key, up] : votes) {
        const auto& [kind, target, voter] = key;
        if (kind == "post") {
            for (auto& p : state.posts)
                if (p.id == target) { ++(up ? p.upvotes : p.downvotes); break; }
        } else {
            for (auto& c : state.comments)
                if (c.id == target) { ++(up ? c.upvotes : c.downvotes); break; }
        }
    }
    for (auto& p : state.posts)
        for (const auto& c : state.comments)
            if (c.post_id == p.id && !c.deleted) ++p.comment_count;
    std::ranges::sort(state.posts, [](const auto& a, const auto& b) {
        return a.created_height != b.created_height ? a.created_height > b.created_height : a.id > b.id;
    });
    std::ranges::sort(state.comments, [](const auto& a, const auto& b) {
        return a.created_height != b.created_height ? a.created_height < b.created_height : a.id < b.id;
    });
    return state;
}

// ---- the plain governance replay: locks kept, votes rescanned --------------

struct NaiveGovernance {
    std::vector<GovernanceLock> locks;
    std::map<std::string, ModeratorCandidate> moderators;
    std::set<std::string> votes;  // full keys with weight and choice
    std::size_t reports = 0;
};

NaiveGovernance naive_governance(std::span<const Block> blocks, const Config& config) {
    NaiveGovernance s;
    const u128 threshold = 200;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const auto height = static_cast<std::uint32_t>(h);
        for (std::size_t t = 1; t < blocks[h].transactions.size(); ++t) {
            for (const auto& e : collect_governance_actions(blocks[h].transactions[t].outputs, config)) {
                if (const auto* m = std::get_if<GovernanceModApply>(&e.action)) {
                    s.locks.push_back({m->bond_units, m->candidate, "moderator_candidate", m->lock_until});
                    s.moderators[m->candidate] = ModeratorCandidate{m->candidate, to_ascii_lower(m->statement_hash),
                                                                    m->statement_reference, m->bond_units,
                                                                    m->lock_until, 0, 0, std::nullopt,
                                                                    VerificationStatus::Pending};
                } else if (const auto* r = std::get_if<GovernanceReportAction>(&e.action)) {
                    s.locks.push_back({r->bond_units, r->reporter, "report_bond", height + 7});
                    ++s.reports;
                } else if (const auto* v = std::get_if<GovernanceVote>(&e.action)) {
                    s.locks.push_back({v->lock_units, v->voter, "governance_vote", v->lock_until});
                    const u128 weight = v->lock_units * *conviction_multiplier(v->conviction);
                    s.votes.insert(cat(v->proposal_kind, "|", v->proposal_id, "|", v->voter, "|", weight,
                                       "|", v->choice ? "yes" : "no"));
                    std::map<std::string, std::pair<u128, std::uint32_t>> totals;
                    for (const auto& key : s.votes) {
                        const auto parts = split_fields(key, '|');
                        if (parts.size() != 5 || parts[0] != "moderator" || parts[4] != "yes") continue;
                        auto& total = totals[std::string(parts[1])];
                        total.first += parse_unsigned<u128>(parts[3]).value_or(0);
                        ++total.second;
                    }
                    for (auto& [address, c] : s.moderators) {
                        const auto it = totals.find(address);
                        c.yes_weight = it == totals.end() ? 0 : it->second.first;
                        c.yes_votes = it == totals.end() ? 0 : it->second.second;
                        if (c.status == VerificationStatus::Pending && c.yes_weight >= threshold &&
                            c.yes_votes >= 2 && height < c.lock_until) {
                            c.status = VerificationStatus::Active;
                            c.activated_height = height;
                        }
                        if (height >= c.lock_until) c.status = VerificationStatus::Expired;
                    }
                }
            }
        }
    }
    return s;
}

// ---- random chains ----------------------------------------------------------

Transaction marker_tx(const std::vector<std::string>& records, std::uint32_t serial) {
    Transaction tx;
    tx.version = 1;
    tx.locktime = serial;
    for (const auto& r : records) tx.outputs.push_back(TxOut{1, Bytes(r.begin(), r.end())});
    return tx;
}

TEST(FoldDifferential, LibraryAndGovernanceMatchPlainReplays) {
    const Config config = diff_config();
    std::mt19937 rng(26);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<Block> blocks(1);
    std::vector<std::string> post_ids, comment_ids, candidates;
    LibraryFold fold;
    GovernanceState governance;
    std::uint32_t serial = 0;
    for (std::uint32_t h = 1; h <= 120; ++h) {
        Block block;
        block.header.time = 1000 + h;
        block.transactions.push_back(marker_tx({}, ++serial));  // stand-in coinbase
        std::vector<std::string> new_posts, new_comments;
        for (int n = static_cast<int>(pick(4)); n > 0; --n) {
            std::vector<std::string> records;
            const int author = 1 + static_cast<int>(pick(4));
            const std::size_t kind = pick(9);
            if (kind == 0 || post_ids.empty()) {
                // Pages out of order.
                const int total = 1 + static_cast<int>(pick(3));
                for (int i = total - 1; i >= 0; --i)
                    records.push_back(cat("LIB1|post|v1|", addr(author), "|", hex("t"), "|", hex("c"), "|", i,
                                          "|", total, "|", hex(cat("p", i, "-", h))));
            } else if (kind == 1) {
                const std::string parent = comment_ids.empty() || pick(2) ? "-" : comment_ids[pick(comment_ids.size())];
                records.push_back(cat("LIB1|comment|v1|", post_ids[pick(post_ids.size())], "|", parent, "|",
                                      addr(author), "|", hex("c")));
            } else if (kind == 2) {
                const bool on_post = comment_ids.empty() || pick(2);
                const auto& ids = on_post ? post_ids : comment_ids;
                records.push_back(cat("LIB1|vote|v1|", on_post ? "post" : "comment", "|", ids[pick(ids.size())], "|",
                                      addr(author), "|", pick(2) ? "up" : "down"));
            } else if (kind == 3) {
                const bool on_post = comment_ids.empty() || pick(2);
                const auto& ids = on_post ? post_ids : comment_ids;
                records.push_back(cat(pick(2) ? "LIB1|edit|v1|" : "LIB1|delete|v1|", on_post ? "post" : "comment",
                                      "|", ids[pick(ids.size())], "|", addr(author)));
                if (records.back().starts_with("LIB1|edit")) records.back() += cat("|", hex("e"), "||", hex("edited"));
            } else if (kind == 4) {
                const std::string c = addr(10 + static_cast<int>(pick(5)));
                candidates.push_back(c);
                records.push_back(cat("VGOV1|mod_apply|", c, "|", std::string(64, 'A'), "|-|100|", h + 5 + pick(30)));
            } else if (kind == 5 && !candidates.empty()) {
                records.push_back(cat("VGOV1|vote|", addr(author), "|moderator|", candidates[pick(candidates.size())],
                                      "|", pick(3) ? "yes" : "no", "|", 10 + pick(100), "|", pick(5), "|", h + pick(20)));
            } else if (kind == 6) {
                records.push_back(cat("VGOV1|report|", addr(author), "|wallet|w|spam|low|", std::string(64, 'b'), "|-|", 1 + pick(9)));
            } else {
                records.push_back(cat("VGOV1|vote|", addr(author), "|budget|b", pick(3), "|yes|", 1 + pick(9), "|0|", h + pick(15)));
            }
            Transaction tx = marker_tx(records, ++serial);
            const std::string id = hash_to_hex_string(compute_txid(tx));
            if (records.front().starts_with("LIB1|post")) new_posts.push_back(id);
            if (records.front().starts_with("LIB1|comment")) new_comments.push_back(id);
            block.transactions.push_back(std::move(tx));
        }
        // Ids become targets from the next block on, and within it for comments on this block's posts.
        advance_library_fold(fold, block, h, config);
        advance_governance_state(governance, block.transactions, h, config);
        blocks.push_back(block);
        post_ids.insert(post_ids.end(), new_posts.begin(), new_posts.end());
        comment_ids.insert(comment_ids.end(), new_comments.begin(), new_comments.end());

        ASSERT_FALSE(fold.error) << fold.error->display();
        ASSERT_EQ(library_state_of(fold).value(), naive_library(blocks, config)) << "height " << h;

        ASSERT_FALSE(governance.error);
        const NaiveGovernance naive = naive_governance(blocks, config);
        EXPECT_EQ(governance.moderators, naive.moderators) << "height " << h;
        EXPECT_EQ(governance.reports.size(), naive.reports);
        std::map<std::string, u128> active;
        for (const auto& lock : naive.locks)
            if (lock.until_height > h) active[lock.address] += lock.units;
        std::map<std::string, u128> folded;
        for (const auto& [address, total] : governance.active_locks) folded[address] = total.saturated();
        EXPECT_EQ(folded, active) << "height " << h;
    }
    EXPECT_GT(post_ids.size(), 10u);
    EXPECT_GT(comment_ids.size(), 10u);
}

}  // namespace
}  // namespace vove
