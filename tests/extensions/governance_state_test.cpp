#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/governance_state.h"
#include "ledger/address.h"
#include "support/governance.h"

namespace vove {
namespace {

Config state_config() {
    Config config;
    config.network.address_prefix = "rzav";
    config.verified_governance =
        testing::governance_settings({.moderator_bond_units = "1000", .appeal_window_blocks = 1440});
    return config;
}

std::string addr(std::uint8_t seed) {
    Hash20 hash{};
    hash[0] = seed;
    return format_address(Address{"rzav", hash});
}

// A block's transactions: a stand-in coinbase, then one transaction per record.
std::vector<Transaction> block_of(const std::vector<std::string>& records, std::uint64_t atoms = 1) {
    std::vector<Transaction> txs(1);
    for (const auto& r : records) {
        Transaction tx;
        tx.version = 1;
        tx.outputs.push_back(TxOut{atoms, Bytes(r.begin(), r.end())});
        tx.locktime = static_cast<std::uint32_t>(txs.size());  // distinct txids
        txs.push_back(std::move(tx));
    }
    return txs;
}

std::string vote(std::uint8_t voter, const std::string& candidate, const std::string& choice,
                 const std::string& units, std::uint32_t until = 900) {
    return cat("VGOV1|vote|", addr(voter), "|moderator|", candidate, "|", choice, "|", units,
               "|0|", until);
}

std::string mod_apply(const std::string& candidate, std::uint32_t until) {
    return cat("VGOV1|mod_apply|", candidate, "|", std::string(64, 'A'), "|-|1000|", until);
}

TEST(GovernanceState, LocksCountUntilTheirEndAndFailTheBalanceRead) {
    const Config config = state_config();
    GovernanceState state;
    const std::string a = addr(1);
    advance_governance_state(state, block_of({cat("VGOV1|wallet|", a, "|-|-|-|0|-|40|120")}), 5,
                             config);
    advance_governance_state(state, block_of({vote(1, "budget-1", "no", "70", 130)}), 6, config);
    ASSERT_FALSE(state.error);

    YovBalances balances{{a, 100}};
    EXPECT_EQ(apply_governance_locks(balances, config, state, 6).error().display(),
              "verified governance lock exceeds YOV balance for " + a);
    EXPECT_EQ(balances.at(a), 100u);  // a failed read changes nothing

    for (std::uint32_t h = 7; h <= 119; ++h) advance_governance_state(state, block_of({}), h, config);
    balances = {{a, 110}};
    ASSERT_TRUE(apply_governance_locks(balances, config, state, 119));
    EXPECT_EQ(balances.at(a), 0u);
    advance_governance_state(state, block_of({}), 120, config);  // the 40 ends at tip 120
    balances = {{a, 110}};
    ASSERT_TRUE(apply_governance_locks(balances, config, state, 120));
    EXPECT_EQ(balances.at(a), 40u);

    Config off = config;
    off.verified_governance.enabled = false;
    balances = {{a, 1}};
    EXPECT_TRUE(apply_governance_locks(balances, off, state, 120));
    EXPECT_EQ(balances.at(a), 1u);
}

TEST(GovernanceState, ReportLocksForTheAppealWindowAndDecisionsSetItsStatus) {
    const Config config = state_config();
    GovernanceState state;
    const std::string report = cat("VGOV1|report|", addr(3), "|wallet|w|spam|low|", std::string(64, 'C'), "|-|9");
    const auto txs = block_of({report});
    advance_governance_state(state, txs, 500, config);
    ASSERT_EQ(state.reports.size(), 1u);
    const auto& [id, record] = *state.reports.begin();
    EXPECT_EQ(record.status, "open");
    EXPECT_EQ(record.evidence_hash, std::string(64, 'c'));
    EXPECT_EQ(state.lock_ends.begin()->first, 1940u);

    advance_governance_state(state, block_of({cat("VGOV1|decision|", addr(4), "|", id, "|reject|0"),
                                              cat("VGOV1|decision|", addr(4), "|nope:0|major|0")}),
                             501, config);
    EXPECT_EQ(state.reports.at(id).status, "rejected");
    EXPECT_EQ(state.reports.at(id).decided_height, 501u);
    EXPECT_EQ(state.reports.size(), 1u);  // an unknown report changes nothing
}

TEST(GovernanceState, ModeratorElection) {
    const Config config = state_config();
    const std::string c = addr(9);
    GovernanceState state;
    advance_governance_state(state, block_of({mod_apply(c, 300)}), 10, config);
    advance_governance_state(state, block_of({vote(1, c, "yes", "5000")}), 11, config);
    EXPECT_EQ(state.moderators.at(c).status, VerificationStatus::Pending);  // one vote is not enough
    advance_governance_state(state, block_of({vote(2, c, "no", "5000")}), 12, config);
    EXPECT_EQ(state.moderators.at(c).status, VerificationStatus::Pending);  // "no" never counts
    advance_governance_state(state, block_of({vote(3, c, "1", "600")}), 13, config);
    const auto& active = state.moderators.at(c);
    EXPECT_EQ(active.status, VerificationStatus::Active);
    EXPECT_EQ(active.activated_height, 13u);
    EXPECT_EQ(active.yes_weight, 5600u);
    EXPECT_EQ(active.yes_votes, 2u);
    EXPECT_EQ(active.statement_hash, std::string(64, 'a'));

    // Between votes nothing expires; the first vote at or after the end does.
    advance_governance_state(state, block_of({}), 300, config);
    EXPECT_EQ(state.moderators.at(c).status, VerificationStatus::Active);
    advance_governance_state(state, block_of({vote(4, "other", "yes", "1")}), 301, config);
    EXPECT_EQ(state.moderators.at(c).status, VerificationStatus::Expired);

    // A new candidacy starts from zero and is recounted, earlier votes included, at the next vote.
    advance_governance_state(state, block_of({mod_apply(c, 900)}), 302, config);
    EXPECT_EQ(state.moderators.at(c).yes_weight, 0u);
    advance_governance_state(state, block_of({vote(5, "other", "yes", "1")}), 303, config);
    EXPECT_EQ(state.moderators.at(c).status, VerificationStatus::Active);
    EXPECT_EQ(state.moderators.at(c).yes_weight, 5600u);
    EXPECT_EQ(count_active_moderators(state.moderators), 1u);
}

TEST(GovernanceState, ReplayErrorsAreKept) {
    Config config = state_config();
    GovernanceState state;
    advance_governance_state(state, block_of({vote(1, "x", "yes", "5")}, 2), 5, config);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->display(), "Verified Governance marker output must be exactly 1 atom(s)");
    YovBalances balances;
    EXPECT_EQ(apply_governance_locks(balances, config, state, 5).error().display(),
              state.error->display());
    advance_governance_state(state, block_of({vote(2, "x", "yes", "5")}), 6, config);
    EXPECT_TRUE(state.voted.empty());  // a failed replay stops where it failed

    GovernanceState bad_bond;
    config.verified_governance.moderator_bond_units = "lots";
    advance_governance_state(bad_bond, block_of({vote(1, "x", "yes", "5")}), 5, config);
    EXPECT_TRUE(bad_bond.error);
}

TEST(GovernanceState, LockRuleMessages) {
    Config config = state_config();
    config.verified_governance.min_lock_blocks = 10;
    GovernanceState state;
    GovernanceWork work(state);
    YovBalances map{{"a", 50}};
    YovBalanceMap balances(map);
    EXPECT_EQ(lock_governance_yov(balances, work, "a", 0, 100, 5, "r", config).error().display(),
              "YOV lock must be non-zero");
    EXPECT_EQ(lock_governance_yov(balances, work, "a", 1, 14, 5, "r", config).error().display(),
              "YOV lock must last at least 10 blocks");
    EXPECT_EQ(lock_governance_yov(balances, work, "b", 1, 15, 5, "r", config).error().display(),
              "insufficient unlocked YOV for verified governance lock: required 1, available 0");
    ASSERT_TRUE(lock_governance_yov(balances, work, "a", 50, 15, 5, "r", config));
    EXPECT_EQ(map.at("a"), 0u);
    std::move(work).commit(state);
    EXPECT_EQ(state.active_locks.at("a").saturated(), 50u);
}

}  // namespace
}  // namespace vove
