// The mine command end to end through the built executable, on a temporary
// regtest data directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ledger/address.h"
#include "support/run_vove.h"

namespace {

using vove::testing::RunResult;
using vove::testing::slurp;

class MineBinary : public vove::testing::RegtestBinaryTest {};

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";

TEST_F(MineBinary, MinesToANewKeyAndTheChainValidates) {
    const RunResult refused = vove("mine 2");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "error: plaintext local wallet keys disabled; set ZAV_ALLOW_PLAINTEXT_WALLET=1 only if you accept "
              "the v1 risk\n");

    const RunResult mined = vove("mine 2", kOptIn);
    ASSERT_EQ(mined.status, 0) << mined.err;
    std::istringstream lines(mined.out);
    std::string created, first, second, extra;
    std::getline(lines, created);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, extra));
    ASSERT_EQ(created.rfind("created miner address: rzav1", 0), 0u) << mined.out;
    const std::string address = created.substr(std::string("created miner address: ").size());
    ASSERT_EQ(first.rfind("mined height=1 hash=", 0), 0u);
    ASSERT_EQ(second.rfind("mined height=2 hash=", 0), 0u);
    const std::string h2 = second.substr(second.find("hash=") + 5);
    EXPECT_EQ(h2.size(), 64u);

    EXPECT_EQ(vove("validate").out, "OK height=2 bestblockhash=" + h2 + "\n");
    EXPECT_EQ(vove("wallet-address").out, address + "\n");

    // Nothing to mine: no output and not one byte changed.
    const std::string chain = data("chain.json");
    const std::string wallet = data("wallet.json");
    const RunResult zero = vove("mine 0");
    EXPECT_EQ(zero.status, 0);
    EXPECT_EQ(zero.out + zero.err, "");
    // Another network's prefix is refused before anything is built.
    const vove::Address own = *vove::parse_address(address);
    const RunResult foreign = vove("mine 1 " + vove::format_address(vove::Address{"zav", own.hash160}));
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, "error: address prefix mismatch\n");
    EXPECT_EQ(data("chain.json"), chain);
    EXPECT_EQ(data("wallet.json"), wallet);
}

TEST_F(MineBinary, NextBlockConfirmsASentPayment) {
    ASSERT_EQ(vove("mine 2", kOptIn).status, 0);
    vove::Hash20 someone{};
    someone.fill(0x11);
    const std::string to = vove::format_address(vove::Address{"rzav", someone});

    const RunResult sent = vove("send " + to + " 1.5");
    if (sent.err.find("command send is not available") != std::string::npos) GTEST_SKIP() << "no send yet";
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(data("chain.json").find("\"mempool\": []"), std::string::npos);  // the payment waits

    const RunResult mined = vove("mine 1");
    ASSERT_EQ(mined.status, 0) << mined.err;
    EXPECT_EQ(mined.out.rfind("mined height=3 hash=", 0), 0u);
    EXPECT_NE(data("chain.json").find("\"mempool\": []"), std::string::npos);
    // Three coinbases of 5 less the 1.5 paid; the 0.00001 fee came back in
    // the (still immature) coinbase of block 3.
    const RunResult balance = vove("balance");
    EXPECT_EQ(balance.status, 0) << balance.err;
    EXPECT_NE(balance.out.find("spendable: 8.49999 ZAV\n"), std::string::npos) << balance.out;
    EXPECT_NE(balance.out.find("immature:  5.00001 ZAV\n"), std::string::npos) << balance.out;
    EXPECT_NE(balance.out.find("total:     13.5 ZAV\n"), std::string::npos) << balance.out;
}

}  // namespace
