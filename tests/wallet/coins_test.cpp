#include <gtest/gtest.h>

#include <limits>

#include "wallet/coins.h"
#include "wallet_fixture.h"

namespace vove {
namespace {

using namespace vove::testing;

TEST(Coins, CoinbaseMaturityInBalanceAndSelection) {
    const WalletKey key = test_key(1);
    const WalletKey keys[] = {key};
    struct Case {
        std::size_t blocks;  // tip height = blocks - 1
        std::uint64_t spendable;
    };
    for (const Case c : {Case{110, 0}, Case{111, 50 * COIN}, Case{5, 0}}) {
        ChainState s = state_with_blocks(c.blocks);
        add_coin(s, outpoint(1), 50 * COIN, script_of(key), 10, true);
        EXPECT_EQ(wallet_balance(keys, s, 100, false).value(), c.spendable) << c.blocks;
        EXPECT_EQ(wallet_balance(keys, s, 100, true).value(), 50 * COIN) << c.blocks;
        auto selected = select_spendable_coins(keys, s, 100, 1);
        EXPECT_EQ(selected.has_value(), c.spendable > 0) << c.blocks;
    }
}

TEST(Coins, MempoolSpendsCountInBalanceButAreNeverSelected) {
    const WalletKey key = test_key(1);
    const WalletKey keys[] = {key};
    ChainState s = state_with_blocks(3);
    add_coin(s, outpoint(1), 5 * COIN, script_of(key));
    Transaction spend;
    spend.inputs.push_back(TxIn{outpoint(1), {}, 0xffffffffu});
    spend.inputs.push_back(TxIn{OutPoint::null(), {}, 0});
    s.mempool.push_back(spend);
    EXPECT_EQ(pending_spent_outpoints(s.mempool), (OutPointSet{outpoint(1)}));
    EXPECT_EQ(wallet_balance(keys, s, 100, false).value(), 5 * COIN);
    auto selected = select_spendable_coins(keys, s, 100, 1);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().display(), kInsufficientBalance);
}

TEST(Coins, SelectionStopsAtTheTargetAndHandlesZero) {
    const WalletKey key = test_key(1);
    const WalletKey keys[] = {key};
    ChainState s = state_with_blocks(3);
    EXPECT_EQ(select_spendable_coins(keys, s, 100, 0).value(), CoinSelection{});
    EXPECT_EQ(select_spendable_coins(keys, s, 100, 1).error().display(), kInsufficientBalance);
    for (std::uint8_t i = 1; i <= 5; ++i) add_coin(s, outpoint(i), COIN, script_of(key));
    add_coin(s, outpoint(9), 7 * COIN, Bytes{0x51});  // not pay-to-public-key-hash: ignored

    auto zero = select_spendable_coins(keys, s, 100, 0).value();
    EXPECT_EQ(zero.coins.size(), 1u);
    auto three = select_spendable_coins(keys, s, 100, 2 * COIN + 1).value();
    EXPECT_EQ(three.coins.size(), 3u);
    EXPECT_EQ(three.total_atoms, 3 * COIN);
    EXPECT_EQ(three.coins[0].key, key);
    EXPECT_FALSE(select_spendable_coins(keys, s, 100, 5 * COIN + 1));

    const auto inputs = inputs_from_selected_coins(three.coins);
    ASSERT_EQ(inputs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(inputs[i].previous_output, three.coins[i].outpoint);
        EXPECT_TRUE(inputs[i].signature_script.empty());
        EXPECT_EQ(inputs[i].sequence, 0xffffffffu);
    }
}

TEST(Coins, RequiredSourceScript) {
    const WalletKey a = test_key(1), b = test_key(2);
    const WalletKey keys[] = {a, b};
    ChainState s = state_with_blocks(3);
    add_coin(s, outpoint(1), COIN, script_of(a));
    add_coin(s, outpoint(2), COIN, script_of(b));
    const Bytes b_script = script_of(b);
    auto only_b = select_spendable_coins(keys, s, 100, COIN, std::span<const std::uint8_t>(b_script));
    ASSERT_TRUE(only_b);
    ASSERT_EQ(only_b->coins.size(), 1u);
    EXPECT_EQ(only_b->coins[0].outpoint, outpoint(2));
    const Bytes foreign = script_of(test_key(3));
    auto none = select_spendable_coins(keys, s, 100, 1, std::span<const std::uint8_t>(foreign));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), kInsufficientOnSource);
}

TEST(Coins, KeyLookupErrorsAndDuplicates) {
    const WalletKey good = test_key(2);
    WalletKey bad = test_key(1);
    bad.public_key_hex = "zz";
    ChainState s = state_with_blocks(3);
    add_coin(s, outpoint(1), COIN, script_of(good));
    add_coin(s, outpoint(2), COIN, Bytes{0x6a, 0x01});
    // A bad first key fails every selection that meets a pay-to-public-key-hash coin.
    const WalletKey bad_first[] = {bad, good};
    auto selected = select_spendable_coins(bad_first, s, 100, 1);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error().display(), "Invalid character 'z' at position 0");
    EXPECT_FALSE(find_key_for_script(bad_first, script_of(good)));
    EXPECT_EQ(find_key_for_script(bad_first, Bytes{0x6a}).value(), std::nullopt);
    // Behind a matching key the bad one is never examined.
    const WalletKey good_first[] = {good, bad};
    EXPECT_EQ(find_key_for_script(good_first, script_of(good)).value(), good);

    WalletKey not_a_point = test_key(3);
    not_a_point.public_key_hex = std::string(66, '0');
    const WalletKey malformed[] = {not_a_point};
    EXPECT_EQ(find_key_for_script(malformed, script_of(good)).error().display(),
              "malformed public key");

    // Two keys with one address: each coin counts once, selection names the first key.
    WalletKey twin = good;
    twin.label = "twin";
    const WalletKey twins[] = {good, twin};
    EXPECT_EQ(wallet_balance(twins, s, 100, true).value(), COIN);
    EXPECT_EQ(select_spendable_coins(twins, s, 100, 1)->coins[0].key.label, "default");

    WalletKey unparsable = good;
    unparsable.address = "nope";
    const WalletKey bad_address[] = {unparsable};
    EXPECT_EQ(wallet_balance(bad_address, s, 100, true).error().display(),
              "address missing separator");
}

TEST(Coins, BalanceSaturatesInsteadOfWrapping) {
    const WalletKey key = test_key(1);
    const WalletKey keys[] = {key};
    ChainState s = state_with_blocks(3);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    add_coin(s, outpoint(1), max - 5, script_of(key));
    add_coin(s, outpoint(2), 10, script_of(key));
    EXPECT_EQ(wallet_balance(keys, s, 100, true).value(), max);
    EXPECT_EQ(select_spendable_coins(keys, s, 100, max).error().display(), "selection overflow");
}

TEST(Coins, KeysByPreference) {
    WalletFile wallet;
    wallet.keys = {test_key(1, "k0"), test_key(2, "k1"), test_key(3, "k2")};
    const auto labels = [&] {
        std::string out;
        for (const WalletKey& k : wallet_keys_by_preference(wallet)) out += k.label + " ";
        return out;
    };
    EXPECT_EQ(labels(), "k0 k1 k2 ");
    wallet.default_index = 2;
    EXPECT_EQ(labels(), "k2 k0 k1 ");
    wallet.default_index = 5;
    EXPECT_EQ(labels(), "k0 k1 k2 ");
}

}  // namespace
}  // namespace vove
