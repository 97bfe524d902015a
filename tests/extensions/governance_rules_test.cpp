#include <gtest/gtest.h>

#include "config/config.h"
#include "extensions/governance_rules.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "support/governance.h"

namespace vove {
namespace {

Config rules_config() {
    Config config;
    config.network.address_prefix = "rzav";
    auto& g = config.verified_governance;
    g = testing::governance_settings({.activation_height = 10,
                                      .moderator_bond_units = "1000",
                                      .min_lock_blocks = 5,
                                      .appeal_window_blocks = 20});
    g.wallet_bond_units = "100";
    g.pool_bond_units = "100";
    g.report_bond_units = "10";
    g.max_active_reports = 2;
    g.max_initial_slash_bps = 500;
    return config;
}

Address address_of(std::uint8_t seed) {
    Hash20 hash{};
    hash[0] = seed;
    return Address{"rzav", hash};
}
std::string addr(std::uint8_t seed) { return format_address(address_of(seed)); }

const std::string kHash(64, 'e');

// A world of coins, one paying each address seed, and the running state.
class GovernanceRules : public ::testing::Test {
protected:
    GovernanceRules() : work(base) {
        for (std::uint8_t seed = 1; seed <= 9; ++seed) {
            OutPoint op{};
            op.txid[0] = seed;
            const Bytes script = build_p2pkh_script(address_of(seed));
            utxos.emplace(op, CoinRecord{TxOut{1000, script}, 1, false});
            balances_map[addr(seed)] = 5000;
        }
    }

    // A transaction spending the coin of `spender` with the records as outputs.
    Transaction tx_with(const std::vector<std::string>& records, std::uint8_t spender,
                        std::uint64_t atoms = 1) {
        Transaction tx;
        tx.version = 1;
        TxIn in;
        in.previous_output.txid[0] = spender;
        tx.inputs.push_back(in);
        for (const auto& r : records) tx.outputs.push_back(TxOut{atoms, Bytes(r.begin(), r.end())});
        tx.locktime = ++serial;
        return tx;
    }

    Status check(const Transaction& tx, std::uint32_t height) {
        const UtxoMapView coins(utxos);
        YovBalanceMap ledger(balances_map);
        return check_tx_governance(tx, work, ledger, GovernanceContext{coins, height, pools}, config);
    }

    std::string run(const std::string& record, std::uint8_t spender, std::uint32_t height) {
        const auto result = check(tx_with({record}, spender), height);
        return result ? "" : result.error().display();
    }

    Config config = rules_config();
    UtxoMap utxos;
    YovBalances balances_map;
    GovernanceState base;
    GovernanceWork work;
    std::uint32_t serial = 0;
    Hash32 pool_id = [] {
        Hash32 id{};
        id[0] = 0x77;
        return id;
    }();
    PoolManagerLookup pools = [this](const Hash32& id) -> Result<std::optional<std::string>> {
        if (id == pool_id) return std::optional<std::string>(addr(4));
        return std::optional<std::string>();
    };
};

TEST_F(GovernanceRules, CommonChecks) {
    const std::string vote = cat("VGOV1|vote|", addr(1), "|budget|b1|yes|7|0|100");
    EXPECT_TRUE(check(tx_with({"plain"}, 1), 1));  // no records: nothing to judge
    EXPECT_EQ(run(vote, 1, 9), "Verified Governance v1 activates at block #10");
    Transaction coinbase = tx_with({vote}, 1);
    coinbase.inputs[0].previous_output = OutPoint::null();
    EXPECT_EQ(check(coinbase, 50).error().display(), "coinbase cannot carry verified governance markers");
    EXPECT_EQ(check(tx_with({vote, vote}, 1), 50).error().display(),
              "a transaction may contain exactly one verified governance action");
    EXPECT_EQ(check(tx_with({vote}, 1, 2), 50).error().display(),
              "Verified Governance marker output must be exactly 1 atom(s)");
}

TEST_F(GovernanceRules, EachActionInItsOrder) {
    const std::string wallet = cat("VGOV1|wallet|", addr(1), "|4869|-|-|0|-|100|100");
    const std::string pool_hex = hash_to_hex_string(pool_id);
    const std::string candidate = addr(5);
    struct Step {
        std::string record;
        std::uint8_t spender;
        std::uint32_t height;
        std::string error;  // empty: accepted
    };
    const std::vector<Step> steps = {
        // Wallet: authorization before the bond; the avatar before the duplicate test.
        {wallet, 2, 50, "verified wallet application must be authorized by a ZAV input from that wallet"},
        {cat("VGOV1|wallet|", addr(1), "|-|-|-|0|-|99|100"), 1, 50, "wallet verification bond below minimum"},
        {cat("VGOV1|wallet|", addr(1), "|-|-|-|3|-|100|100"), 1, 50, "avatar size supplied without avatar hash"},
        {cat("VGOV1|wallet|", addr(1), "|-|-|-|0|-|100|54"), 1, 50, "YOV lock must last at least 5 blocks"},
        {cat("VGOV1|wallet|", addr(1), "|-|-|-|0|-|5001|100"), 1, 50,
         "insufficient unlocked YOV for verified governance lock: required 5001, available 5000"},
        {wallet, 1, 50, ""},
        {wallet, 1, 51, "wallet already has active/pending verification"},
        // Pool: the registry decides, then the bond.
        {cat("VGOV1|pool|", pool_hex, "|", addr(3), "|-|-|-|0|-|100|100"), 3, 50,
         "verified pool application owner must match pool manager"},
        {cat("VGOV1|pool|", std::string(64, '1'), "|", addr(4), "|-|-|-|0|-|100|100"), 4, 50,
         "verified pool application target pool not found"},
        {cat("VGOV1|pool|", pool_hex, "|", addr(4), "|-|-|-|0|-|1|100"), 4, 50, "pool verification bond below minimum"},
        {cat("VGOV1|pool|", pool_hex, "|", addr(4), "|-|-|-|0|-|100|100"), 4, 50, ""},
        {cat("VGOV1|pool|", pool_hex, "|", addr(4), "|-|-|-|0|-|100|100"), 4, 50, "pool already has active/pending verification"},
        // Reports.
        {cat("VGOV1|report|", addr(3), "|wallet|w|spam|low|", kHash, "|-|10"), 4, 50,
         "report must be authorized by reporter-owned ZAV input"},
        {cat("VGOV1|report|", addr(3), "|wallet|w|spam|low|", kHash, "|-|9"), 3, 50, "report bond below minimum"},
        {cat("VGOV1|report|", addr(3), "|wallet|w|spam|low|nothex|-|10"), 3, 50, "invalid evidence hash"},
        {cat("VGOV1|report|", addr(3), "|wallet|w|spam|low|", kHash, "|-|10"), 3, 50, ""},
        // Moderators and votes.
        {cat("VGOV1|mod_apply|", candidate, "|", kHash, "|-|999|60"), 5, 50, "moderator bond below minimum"},
        {cat("VGOV1|mod_apply|", candidate, "|zz|-|1000|60"), 5, 50, "invalid statement hash"},
        {cat("VGOV1|mod_apply|", candidate, "|", kHash, "|-|1000|60"), 5, 50, ""},
        {cat("VGOV1|mod_apply|", candidate, "|", kHash, "|-|1000|60"), 5, 50, "moderator candidate already active/pending"},
        {cat("VGOV1|vote|", addr(6), "|moderator|", candidate, "|yes|0|0|60"), 6, 50, "vote lock must be non-zero"},
        {cat("VGOV1|vote|", addr(6), "|moderator|", addr(9), "|yes|1|0|60"), 6, 50, "moderator vote target is not a candidate"},
        {cat("VGOV1|vote|", addr(6), "|moderator|", candidate, "|yes|1|5|60"), 6, 50, "conviction must be 0..4"},
        {cat("VGOV1|vote|", addr(6), "|moderator|", candidate, "|yes|300|3|60"), 6, 50, ""},  // weighs 1200
        {cat("VGOV1|vote|", addr(6), "|moderator|", candidate, "|no|1|0|60"), 6, 51, "duplicate governance vote"},
        {cat("VGOV1|vote|", addr(7), "|budget|anything|no|1|0|60"), 7, 51, ""},  // other kinds are free text
        {cat("VGOV1|decision|", candidate, "|x|reject|0"), 5, 51, "moderator is not active"},  // one vote so far
        {cat("VGOV1|vote|", addr(7), "|moderator|", candidate, "|true|900|0|60"), 7, 52, ""},  // 2100 from two
        // Decisions: the slash before the report lookup.
        {cat("VGOV1|decision|", candidate, "|x|reject|0"), 6, 53, "report decision must be authorized by moderator-owned ZAV input"},
        {cat("VGOV1|decision|", addr(6), "|x|reject|0"), 6, 53, "unknown moderator"},
        {cat("VGOV1|decision|", candidate, "|x|reject|501"), 5, 53, "slash exceeds HF101 maximum 500 bps"},
        {cat("VGOV1|decision|", candidate, "|x|reject|500"), 5, 53, "unknown report id"},
    };
    for (const auto& s : steps) EXPECT_EQ(run(s.record, s.spender, s.height), s.error) << s.record;

    const auto* mod = work.moderator(candidate);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->status, VerificationStatus::Active);
    EXPECT_EQ(mod->yes_weight, 2100u);
    // The lock, not the weight; the refused duplicate had locked 1 before its
    // test failed (callers drop a work that failed, this table keeps going).
    EXPECT_EQ(balances_map.at(addr(6)), 5000u - 300u - 1u);

    // The report's id is its txid and marker index.
    const Transaction report = tx_with({"x", cat("VGOV1|report|", addr(8), "|pool|p|fraud|high|", kHash, "|-|10")}, 8);
    const std::string id = cat(hash_to_hex_string(compute_txid(report)), ":1");
    ASSERT_TRUE(check(report, 53));
    EXPECT_EQ(work.report(id)->status, "open");
    EXPECT_EQ(run(cat("VGOV1|report|", addr(9), "|w|w|c|s|", kHash, "|-|10"), 9, 53),
              "too many open verified-governance reports");
    EXPECT_EQ(run(cat("VGOV1|decision|", candidate, "|", id, "|ban|0"), 5, 54), "unsupported decision");
    EXPECT_EQ(run(cat("VGOV1|decision|", candidate, "|", id, "|Suspend|250"), 5, 54), "");
    EXPECT_EQ(work.report(id)->status, "suspend");
    EXPECT_EQ(run(cat("VGOV1|decision|", candidate, "|", id, "|reject|0"), 5, 55), "report already decided");
    EXPECT_EQ(run(cat("VGOV1|decision|", candidate, "|", id, "|reject|0"), 5, 60), "moderator is not active");

    // Nothing was written to the base: the block's work is a delta.
    EXPECT_TRUE(base.moderators.empty());
    std::move(work).commit(base);
    EXPECT_EQ(base.moderators.at(candidate).status, VerificationStatus::Active);
    EXPECT_EQ(base.wallets.size(), 1u);
    EXPECT_EQ(base.active_locks.at(addr(6)).saturated(), 301u);
}

}  // namespace
}  // namespace vove
