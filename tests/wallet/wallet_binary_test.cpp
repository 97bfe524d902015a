// The wallet commands through the built executable on a temporary regtest
// data directory: the files they leave, the lines they print, and that a
// refused command changes no file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ledger/address.h"
#include "support/run_vove.h"

namespace {

using vove::testing::RunResult;
using vove::testing::slurp;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";
constexpr const char* kOptInRefused =
    "error: plaintext local wallet keys disabled; set ZAV_ALLOW_PLAINTEXT_WALLET=1 only if you accept the v1 "
    "risk\n";

class WalletBinary : public vove::testing::RegtestBinaryTest {
protected:
    std::string files() const {
        return data("chain.json") + "\n--\n" + data("wallet.json") + "\n--\n" + data("wallet-pending-txs.json");
    }
};

TEST_F(WalletBinary, FreshDirectoryEmptyWalletAndTheKeyOptIn) {
    for (const char* command : {"wallet-list", "wallet-address"}) {
        const RunResult r = vove(command);
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_EQ(r.out, "wallet empty; run wallet-new\n") << command;
    }
    const std::string empty =
        "{\n  \"version\": 1,\n  \"network\": \"regtest\",\n  \"keys\": [],\n  \"default_index\": null\n}";
    EXPECT_EQ(data("wallet.json"), empty);

    const RunResult refused = vove("wallet-new");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, kOptInRefused);
    EXPECT_EQ(data("wallet.json"), empty);
    // Only exactly "1" opts in.
    EXPECT_EQ(vove("wallet-new", "ZAV_ALLOW_PLAINTEXT_WALLET=true").err, kOptInRefused);

    const RunResult made = vove("wallet-new", kOptIn);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "WARNING: v1 local wallet stores plaintext secret_key_hex in wallet.json.\n");
    const std::string wallet = data("wallet.json");
    const auto field = [&](const std::string& key) {
        const std::size_t at = wallet.find("\"" + key + "\": \"");
        EXPECT_NE(at, std::string::npos) << key;
        const std::size_t start = at + key.size() + 5;
        return wallet.substr(start, wallet.find('"', start) - start);
    };
    EXPECT_EQ(made.out, "address: " + field("address") + "\npublic_key: " + field("public_key_hex") +
                            "\nsecret_key_hex: " + field("secret_key_hex") + "\n");
    EXPECT_TRUE(wallet.ends_with("  \"default_index\": 0\n}")) << wallet;
    EXPECT_EQ(vove("wallet-list").out, "* " + field("address") + " label=default created_height=0\n");
}

TEST_F(WalletBinary, SendRecordsTheOutboxAndRefusalsChangeNoFile) {
    // One mature coin of the wallet's own: block 1 pays it, block 2 a stranger.
    ASSERT_EQ(vove("wallet-new", kOptIn).status, 0);
    vove::Hash20 someone{};
    someone.fill(0x22);
    const std::string to = vove::format_address(vove::Address{"rzav", someone});
    ASSERT_EQ(vove("mine 1").status, 0);
    ASSERT_EQ(vove("mine 1 " + to).status, 0);

    const RunResult sent = vove("send " + to + " 1");
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(sent.out.starts_with("txid: ")) << sent.out;
    const std::string txid = sent.out.substr(6, 64);
    EXPECT_EQ(sent.out, "txid: " + txid + "\nlocal_mempooltx: 1\nrelayed_to_peers: 0\n");
    EXPECT_EQ(sent.err,
              "WARNING: transaction is only in this local mempool/outbox until a peer is reachable or this node "
              "mines a block.\n");
    const std::string outbox = data("wallet-pending-txs.json");
    EXPECT_TRUE(outbox.starts_with("{\n  \"version\": 1,\n  \"network\": \"regtest\",\n  \"txs\": [\n    {\n"
                                   "      \"txid\": \"" +
                                   txid + "\",\n"))
        << outbox;
    EXPECT_NE(outbox.find("\n      \"label\": \"cli-send-zav\",\n      \"created_height\": 2,\n"
                          "      \"created_unix\": "),
              std::string::npos)
        << outbox;
    EXPECT_TRUE(outbox.ends_with(
        ",\n      \"last_rebroadcast_unix\": 0,\n      \"confirmations_required\": 2\n    }\n  ]\n}"))
        << outbox;

    const std::string before = files();
    const struct {
        std::string args;
        std::string err;
    } refusals[] = {
        {"send " + to + " 1", "error: insufficient spendable balance; wait for pending txs to confirm or lower the "
                              "amount\n"},
        {"send " + to + " 1.000000001", "error: invalid fractional amount\n"},
        {"send-multi XYZ " + to + ":1", "error: asset must be ZAV or YOV\n"},
        {"send", "error: usage: send <address-or-name.zav> <amount> [fee]\n"},
        {"send-multi ZAV",
         "error: usage: send-multi <asset=ZAV|YOV> <entries addr:amount,...> [fee] [fee_asset=YOV|ZAV]\n"},
    };
    for (const auto& refusal : refusals) {
        const RunResult r = vove(refusal.args);
        EXPECT_EQ(r.status, 1) << refusal.args;
        EXPECT_EQ(r.out, "") << refusal.args;
        EXPECT_EQ(r.err, refusal.err) << refusal.args;
    }
    EXPECT_EQ(files(), before);
}

}  // namespace
