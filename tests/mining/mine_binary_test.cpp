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

std::string replace_line(std::string text, const std::string& starts, const std::string& line) {
    const std::size_t at = text.find("\n" + starts);
    EXPECT_NE(at, std::string::npos) << starts;
    const std::size_t end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, line);
}

class MineBinary : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr || std::getenv("VOVE_SOURCE_DIR") == nullptr)
            GTEST_SKIP() << "VOVE_BINARY and VOVE_SOURCE_DIR are set by CTest";
        dir_ = std::filesystem::temp_directory_path() / ("vove-mine-e2e-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string config = slurp(std::filesystem::path(std::getenv("VOVE_SOURCE_DIR")) / "config" / "regtest.toml");
        config = replace_line(config, "data_dir =", "data_dir = \"" + (dir_ / "data").string() + "\"");
        // Keys need the opt-in of the environment; coins mature after one block.
        config = replace_line(config, "plaintext_keys_allowed =", "plaintext_keys_allowed = false");
        config = replace_line(config, "coinbase_maturity =", "coinbase_maturity = 1");
        std::ofstream(dir_ / "regtest.toml") << config;
        if (vove("init").err.find("command init is not available") != std::string::npos)
            GTEST_SKIP() << "init is not part of this build yet";
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    RunResult vove(const std::string& args, const std::string& env = "") {
        return vove::testing::run_vove(dir_, "--config regtest.toml " + args, env);
    }
    std::string data(const char* name) const { return slurp(dir_ / "data" / name); }

    std::filesystem::path dir_;
};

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
