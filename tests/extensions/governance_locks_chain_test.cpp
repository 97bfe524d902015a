// Governance locks on a regtest chain, through the ledger: YOV that a
// governance vote locks is neither spendable (mempool, block, template) nor
// shown as a balance until the lock ends.

#include <gtest/gtest.h>

#include "config/config.h"
#include "assets/hooks.h"
#include "assets/yov_balance.h"
#include "assets/yov_units.h"
#include "ledger/address.h"
#include "ledger/chain_fixture.h"
#include "ledger/connect.h"
#include "ledger/loaded_chain.h"
#include "ledger/mempool.h"
#include "mining/block_template.h"
#include "support/chains.h"
#include "support/synthetic_yov.h"

namespace vove {
namespace {

const u128 kYov = kYovUnitsPerYov;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct GovernanceLocksChain : ::testing::Test {
    Config config = [] {
        Config c = testing::regtest_config(testing::fresh_dir("governance-locks"));
        c.consensus.coinbase_maturity = 1;
        return c;
    }();
    SyntheticChain chain = testing::quick_chain(config, 20);
    std::size_t next_coin = 1;
    std::string me = format_address(chain.miner());
    Address friend_ = testing::other_address(config, 4);

    OutPoint coin() { return outpoint_of(chain.state().blocks[next_coin++].transactions[0], 0); }

    Transaction with_marker(const std::string& record) {
        const TxOut marker{1, text_bytes(record)};
        return chain.pay(coin(), chain.miner(), {}, 5000, std::span(&marker, 1)).value();
    }
    Transaction transfer(u128 amount) {
        return with_marker(cat("YOV1|transfer|", me, "|", format_address(friend_), "|", amount, "|0|ZAV"));
    }
    Transaction vote(std::string_view proposal, u128 units, std::uint32_t until) {
        return with_marker(cat("VGOV1|vote|", me, "|proposal|", proposal, "|yes|", units, "|0|", until));
    }

    void connect(LoadedChain& held, const Block& block) {
        auto hash = connect_block(held, block, config);
        ASSERT_TRUE(hash) << hash.error().display_chain();
        ASSERT_TRUE(chain.push(block));
    }
    void mine(LoadedChain& held, std::vector<Transaction> txs = {}) {
        connect(held, chain.make_block(std::move(txs)).value());
        held.state.mempool.clear();
    }
    u128 shown(const LoadedChain& held) {
        return yov_balance_with_mempool(config, held.state, held.features, me).value();
    }
    std::string refusal(LoadedChain& held, const Transaction& tx) {
        const auto admitted = accept_to_mempool(held, tx, config);
        return admitted ? "" : admitted.error().display();
    }
};

TEST_F(GovernanceLocksChain, LockedUnitsCannotBeSpentOrShownUntilTheLockEnds) {
    LoadedChain held = testing::loaded(chain.state(), config);
    mine(held, {synthetic_yov_purchase(chain, config, coin(), 3, 4 * kYov, 0).value()});
    ASSERT_EQ(shown(held), 4 * kYov);

    // Three of the four YOV locked until `until`.
    const std::uint32_t until = chain.next_height() + 10;
    const Transaction lock = vote("p1", 3 * kYov, until);
    ASSERT_EQ(refusal(held, lock), "");
    mine(held, {lock});
    EXPECT_EQ(shown(held), kYov);
    EXPECT_EQ(replay_yov_balances(config, held.features).value().at(me), kYov);

    // Neither the mempool nor a block nor the template spends the locked units.
    const Transaction greedy = transfer(2 * kYov);
    EXPECT_EQ(refusal(held, greedy), "insufficient YOV balance");
    const auto refused = connect_block(held, chain.make_block({greedy}).value(), config);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display_chain().find("insufficient YOV balance"), std::string::npos);
    held.state.mempool.push_back(greedy);  // pending anyway (from another node, say)
    EXPECT_TRUE(select_block_template_txs(held, config, chain.next_height(), me)->transactions.empty());
    held.state.mempool.clear();
    // Nor does another lock.
    EXPECT_EQ(refusal(held, vote("p2", 2 * kYov, until + 10)),
              cat("insufficient unlocked YOV for verified governance lock: required ", 2 * kYov,
                  ", available ", kYov));

    // The unlocked rest is spendable.
    const Transaction spend = transfer(kYov / 2);
    ASSERT_EQ(refusal(held, spend), "");
    EXPECT_EQ(shown(held), kYov / 2);
    mine(held, {spend});

    // The lock counts while the tip is below `until`, then the units are free.
    while (chain.next_height() < until) mine(held);
    EXPECT_EQ(shown(held), kYov / 2);
    mine(held);
    EXPECT_EQ(shown(held), 3 * kYov + kYov / 2);
    const Transaction freed = transfer(3 * kYov);
    ASSERT_EQ(refusal(held, freed), "");
    mine(held, {freed});
    EXPECT_EQ(shown(held), kYov / 2);

    // A chain opened from genesis reads the same.
    const LoadedChain reopened = testing::loaded(chain.state(), config);
    EXPECT_EQ(replay_yov_balances(config, reopened.features).value(),
              replay_yov_balances(config, held.features).value());
}

}  // namespace
}  // namespace vove
