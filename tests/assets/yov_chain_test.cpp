// The second asset on a regtest chain, through the ledger: mempool
// admission, block connection and the block template.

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

struct YovChain : ::testing::Test {
    Config config = [] {
        Config c = testing::regtest_config(testing::fresh_dir("yov-chain"));
        c.consensus.coinbase_maturity = 1;
        return c;
    }();
    SyntheticChain chain = testing::quick_chain(config, 12);
    std::size_t next_coin = 1;
    Address protocol = parse_address(config.yov.protocol_address).value();
    std::string me = format_address(chain.miner());
    Address payee = testing::other_address(config, 3);
    Address friend_ = testing::other_address(config, 4);

    OutPoint coin() { return outpoint_of(chain.state().blocks[next_coin++].transactions[0], 0); }

    // A purchase paid from the miner's coin: the protocol gets price plus
    // the declared fee, the miner `miner_fee`.
    Transaction purchase(std::uint32_t listing, u128 amount, std::uint64_t price,
                         std::uint64_t declared_fee, std::uint64_t miner_fee) {
        const TxOut marker{1, text_bytes(cat("YOVSWAP1|sale-buy|v1|", me, "|", listing, "|", amount,
                                             "|", price, "|", declared_fee))};
        return chain.pay(coin(), protocol, {price + declared_fee}, miner_fee, std::span(&marker, 1)).value();
    }

    Transaction transfer(const Address& to, u128 amount, u128 fee_units, std::uint64_t zav_fee,
                         std::uint64_t marker_atoms = 1) {
        const TxOut marker{marker_atoms, text_bytes(cat("YOV1|transfer|", me, "|", format_address(to), "|",
                                                        amount, "|", fee_units, "|YOV"))};
        return chain.pay(coin(), to, {}, zav_fee, std::span(&marker, 1)).value();
    }

    // Connects `block` to `held` and keeps the synthetic chain in step.
    void connect(LoadedChain& held, const Block& block) {
        auto hash = connect_block(held, block, config);
        ASSERT_TRUE(hash) << hash.error().display_chain();
        ASSERT_TRUE(chain.push(block));
    }

    u128 balance(const LoadedChain& held, const Address& a) {
        return yov_balance_with_mempool(config, held.state, held.features, format_address(a)).value();
    }
};

TEST_F(YovChain, SaleAndTransferThroughMempoolAndBlocks) {
    LoadedChain held = testing::loaded(chain.state(), config);
    // Listing 3 costs 1,300,000 atoms a YOV: 4 YOV declare 5,200,000 and a fee of 2,600.
    EXPECT_EQ(accept_to_mempool(held, purchase(3, 4 * kYov, 5'200'000, 2599, 2600), config).error().display(),
              "YOV sale protocol fee mismatch");
    EXPECT_EQ(accept_to_mempool(held, purchase(3, 4 * kYov, 5'200'000, 2600, 2599), config).error().display(),
              "miner fee underpayment: required 2600 atoms as block fee, got 2599");
    const Transaction buy = purchase(3, 4 * kYov, 5'200'000, 2600, 2600);
    ASSERT_TRUE(accept_to_mempool(held, buy, config));
    EXPECT_EQ(balance(held, chain.miner()), 4 * kYov);  // pending
    connect(held, chain.make_block({buy}).value());
    EXPECT_EQ(replay_yov_sale_state(config, held.features).value(), (YovSaleState{{3, 4 * kYov}}));
    EXPECT_EQ(balance(held, chain.miner()), 4 * kYov);

    EXPECT_EQ(accept_to_mempool(held, transfer(friend_, kYov, 0, 5000, 2), config).error().display(),
              "YOV marker output must be exactly 1 atom(s)");
    // A YOV fee waives the ZAV relay floor.
    const Transaction send = transfer(friend_, 2 * kYov, kYov / 2, 0);
    ASSERT_TRUE(accept_to_mempool(held, send, config));
    EXPECT_EQ(balance(held, chain.miner()), 4 * kYov - 2 * kYov - kYov / 2);
    EXPECT_EQ(balance(held, payee), 0u);  // no block yet: the fee goes to nobody

    // Mined in a block paid to P: P gains the fee.
    Transaction coinbase = chain.make_block({send}).value().transactions[0];
    coinbase.outputs[0].script_pubkey = build_p2pkh_script(payee);
    connect(held, chain.make_block_with_coinbase(coinbase, {send}).value());
    const YovBalances after = replay_yov_balances(config, held.features).value();
    EXPECT_EQ(after.at(me), kYov + kYov / 2);
    EXPECT_EQ(after.at(format_address(friend_)), 2 * kYov);
    EXPECT_EQ(after.at(format_address(payee)), kYov / 2);
    EXPECT_EQ(after.at(config.yov.protocol_address), kYovTotalSupplyUnits - 4 * kYov);

    // The same chain opened from genesis agrees with the folded one.
    const LoadedChain reopened = testing::loaded(chain.state(), config);
    EXPECT_EQ(replay_yov_balances(config, reopened.features).value(), after);

    // A conversion sends YOV to the protocol account for the bridge.
    const Transaction convert = synthetic_yov_conversion(chain, config, coin(), "BRIDGE0123456789ab",
                                                         kYov / 2, 0, "ZAV", 5000).value();
    ASSERT_TRUE(accept_to_mempool(held, convert, config));
    EXPECT_EQ(balance(held, chain.miner()), kYov);
    EXPECT_EQ(balance(held, protocol), kYovTotalSupplyUnits - 4 * kYov + kYov / 2);
    held.state.mempool.clear();

    // Readmission keeps one pending ledger: of two transfers that together
    // overspend, the second in priority order is left out.
    const Transaction t1 = transfer(friend_, kYov, 0, 5000);
    const Transaction t2 = transfer(friend_, kYov, 0, 5000);
    readmit_transactions(held, {t1, t2}, config);
    EXPECT_EQ(held.state.mempool.size(), 1u);
    held.state.mempool.clear();

    // Spending more than is left is refused by the mempool and by a block.
    const Transaction greedy = transfer(friend_, 2 * kYov, 0, 5000);
    EXPECT_EQ(accept_to_mempool(held, greedy, config).error().display(), "insufficient YOV balance");
    const auto refused = connect_block(held, chain.make_block({greedy}).value(), config);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display_chain().find("insufficient YOV balance"), std::string::npos);
}

TEST_F(YovChain, TwoPurchasesThatOverrunAListingNeverShareABlock) {
    config.yov_swap.sale_total_units = cat(10 * kYov);
    config.yov_swap.sale_batch_units = cat(5 * kYov);
    LoadedChain held = testing::loaded(chain.state(), config);
    const Transaction first = synthetic_yov_purchase(chain, config, coin(), 0, 3 * kYov, 0).value();
    const Transaction second = synthetic_yov_purchase(chain, config, coin(), 0, 3 * kYov, 0).value();
    ASSERT_TRUE(accept_to_mempool(held, first, config));
    // The pending purchase counts against the listing.
    EXPECT_EQ(accept_to_mempool(held, second, config).error().display(),
              "YOV sale listing has insufficient remaining YOV");
    // Both pending anyway (from another node, say): the template takes one.
    held.state.mempool.push_back(second);
    const auto tmpl = select_block_template_txs(held, config, chain.next_height(), me).value();
    ASSERT_EQ(tmpl.transactions.size(), 1u);
    const Block block = chain.make_block(tmpl.transactions).value();
    connect(held, block);
    EXPECT_EQ(replay_yov_sale_state(config, held.features).value(), (YovSaleState{{0, 3 * kYov}}));
}

}  // namespace
}  // namespace vove
