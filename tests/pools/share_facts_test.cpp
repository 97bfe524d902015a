// The facts prepared from a share's record: found again only for the very
// bytes they were read from, handed to the fold once, and bounded in number.

#include <gtest/gtest.h>

#include <string>

#include "ledger/tx_checks.h"
#include "pool_fixture.h"
#include "pools/share_facts.h"
#include "support/process_memory.h"

namespace vove {
namespace {

Transaction share_tx(const std::string& miner, std::uint64_t nonce) {
    const std::string record = cat("POOLSHARE1|", std::string(64, 'a'), "|", miner, "|5|", std::string(64, 'b'),
                                   "|", nonce, "|02", std::string(64, 'c'), "|3045");
    Transaction tx;
    tx.version = kPoolShareTxVersion;
    tx.inputs.push_back(TxIn{OutPoint::null(), testing::bytes_of(record), 0});
    return tx;
}

TEST(ShareFactsTest, OnlyTheSameBytesFindTheirFactsAndTheFoldTakesThem) {
    forget_remembered_share_facts();
    const std::string a = testing::test_key(1).text, b = testing::test_key(2).text;
    Transaction tx = share_tx(a, 7);
    const auto prepared = prepare_share_facts(tx);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->share.miner_address, a);
    EXPECT_EQ(share_facts_of(tx), prepared);

    // The same buffer rewritten in place (as a freed one reused) lends nothing.
    const std::uint8_t* buffer = tx.inputs[0].signature_script.data();
    const Transaction other = share_tx(b, 7);
    ASSERT_EQ(other.inputs[0].signature_script.size(), tx.inputs[0].signature_script.size());
    std::copy(other.inputs[0].signature_script.begin(), other.inputs[0].signature_script.end(),
              tx.inputs[0].signature_script.begin());
    ASSERT_EQ(tx.inputs[0].signature_script.data(), buffer);
    const auto reread = share_facts_of(tx);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->share.miner_address, b);
    EXPECT_FALSE(take_share_facts(tx));

    // Taken once: the fold is the last reader.
    const Transaction kept = share_tx(a, 8);
    ASSERT_TRUE(prepare_share_facts(kept));
    EXPECT_EQ(remembered_share_facts_count(), 1u);
    EXPECT_TRUE(take_share_facts(kept));
    EXPECT_FALSE(take_share_facts(kept));
    EXPECT_TRUE(share_facts_of(kept));  // made again, not remembered

    // A malformed record has no facts; other transactions are not shares.
    Transaction broken = share_tx(a, 9);
    broken.inputs[0].signature_script.resize(20);
    EXPECT_FALSE(prepare_share_facts(broken));
    Transaction payment = share_tx(a, 9);
    payment.version = 1;
    EXPECT_FALSE(prepare_share_facts(payment));
}

TEST(ShareFactsTest, TheMemoryIsBounded) {
    std::vector<Transaction> txs;
    for (std::uint64_t n = 0; n < 40; ++n) txs.push_back(share_tx(testing::test_key(1).text, n));
    for (const Transaction& tx : txs) ASSERT_TRUE(prepare_share_facts(tx, 8));
    EXPECT_LE(remembered_share_facts_count(), 8u);
    // The latest are still there; the earliest were forgotten.
    EXPECT_TRUE(take_share_facts(txs.back()));
    EXPECT_FALSE(take_share_facts(txs.front()));
}

}  // namespace
}  // namespace vove
