// The share nonce search with its midstate and decimal counter, and the
// choice of the key that mines for a miner address.

#include <gtest/gtest.h>

#include <limits>

#include "ledger/encoding.h"
#include "ledger/pow.h"
#include "pool_fixture.h"
#include "pools/commands/share_commands.h"
#include "pools/shares.h"

namespace vove {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Hash32 filled(std::uint8_t b) {
    Hash32 h;
    h.fill(b);
    return h;
}

// The counter in the buffer against the plain work hash, across every
// carry that lengthens the nonce, the padding's move to a second block, and
// the wrap from 2^64 - 1 to 0. Miner texts of several lengths put the nonce
// at different places of the last block.
TEST(ShareWorkHasherTest, EqualsTheWorkHashAcrossCarriesAndTheWrap) {
    const Hash32 pool = filled(0xab), parent = filled(0x5c);
    for (const std::string& miner : {std::string("rzav1") + std::string(48, 'a'), std::string("m"),
                                    std::string(60, 'x'), std::string(90, 'y')}) {
        for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{8}, std::uint64_t{97},
                                          std::uint64_t{999'998}, std::uint64_t{9'999'999'999'999'999'998u},
                                          kMax - 2}) {
            ShareWorkHasher hasher(pool, miner, 4'000'000'000u, parent, start);
            std::uint64_t nonce = start;
            for (int i = 0; i < 5; ++i, ++nonce, hasher.advance()) {
                ASSERT_EQ(hasher.nonce(), nonce);
                ASSERT_EQ(hasher.hash(), pool_share_work_hash(pool, miner, 4'000'000'000u, parent, nonce))
                    << miner.size() << " " << nonce;
            }
        }
    }
}

TEST(ShareWorkHasherTest, SearchStartsAtTheStartWrapsAndReportsBadTargets) {
    const Hash32 pool = filled(1), parent = filled(2);
    const std::string miner = "rzav1" + std::string(48, 'b');
    // The first nonce at or after the start that meets the target, counting
    // on through the wrap; at the easiest target the start itself often does.
    for (const auto& [text, bits] : {std::pair{"0x207fffff", 0x207fffffu}, std::pair{"0x1f7fffff", 0x1f7fffffu}}) {
        for (const std::uint64_t start : {std::uint64_t{0}, kMax - 3, kMax}) {
            const auto found = search_share_nonce(pool, miner, 5, parent, start, text);
            ASSERT_TRUE(found) << found.error().display();
            std::uint64_t expected = start;
            while (!*meets_target(pool_share_work_hash(pool, miner, 5, parent, expected), bits)) ++expected;
            EXPECT_EQ(*found, expected) << text << " " << start;
        }
    }

    const std::pair<const char*, const char*> bad[] = {
        {"", "cannot parse integer from empty string"},
        {"0xzz", "invalid digit found in string"},
        {"0x1f800000", "invalid compact target"},
    };
    for (const auto& [text, message] : bad) {
        const auto r = search_share_nonce(pool, miner, 5, parent, 0, text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().display(), message) << text;
    }
}

TEST(WalletKeyForMinerTest, PicksByAddressOrDefaultWithTheMessagesInOrder) {
    const auto k1 = testing::test_key(1), k2 = testing::test_key(2);
    WalletFile wallet;
    wallet.keys = {WalletKey{k1.text, "", "", "a", 0}, WalletKey{k2.text, "", "", "b", 0},
                   WalletKey{k1.text, "", "", "copy", 0}};
    wallet.default_index = 2;
    // The default key's address picks the first key with that address.
    EXPECT_EQ(wallet_key_for_miner("rzav", wallet, std::nullopt)->label, "a");
    EXPECT_EQ(wallet_key_for_miner("rzav", wallet, k2.text)->label, "b");

    const auto foreign = testing::test_key(2, "zav").text;
    const auto stranger = testing::test_key(3).text;
    WalletFile no_default = wallet;
    no_default.default_index = 7;
    const std::tuple<const WalletFile*, std::optional<std::string>, std::string> cases[] = {
        {&wallet, foreign, "address prefix mismatch"},
        {&wallet, stranger, "wallet does not contain private key for " + stranger},
        {&wallet, std::string("rzav1zz"), "invalid address format"},
        {&no_default, std::nullopt, "wallet empty; create a key with wallet-new or pass miner-address"},
    };
    for (const auto& [w, address, message] : cases) {
        const auto r = wallet_key_for_miner("rzav", *w, address);
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error().display(), message);
    }
}

}  // namespace
}  // namespace vove
