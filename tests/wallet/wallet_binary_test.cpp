// The wallet commands through the built executable on a temporary regtest
// data directory: the files they leave, the lines they print, and that a
// refused command changes no file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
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
    // A new wallet paid by block 1; returns a stranger's address to pay.
    std::string wallet_with_a_coin() {
        EXPECT_EQ(vove("wallet-new", kOptIn).status, 0);
        EXPECT_EQ(vove("mine 1").status, 0);
        vove::Hash20 someone{};
        someone.fill(0x22);
        return vove::format_address(vove::Address{"rzav", someone});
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
    const std::string to = wallet_with_a_coin();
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

// What stands in the data directory, the chain's files' bytes apart (a send
// changes the mempool in chain.json, and its validated snapshot with it):
// each file's bytes, each link's target, the kind of anything else.
std::map<std::string, std::string> data_tree(const std::filesystem::path& data) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (!entry.is_regular_file()) tree[name] = "(not a regular file)";
        else tree[name] = name.starts_with("chain") ? "(chain)" : slurp(entry.path());
    }
    return tree;
}

// An outbox behind a link to a disk that is gone, to a directory or to a
// FIFO used to be set aside and replaced by `send`. It is left as it is,
// the command ends as it would with no outbox trouble, and the failure is
// told on stderr; `relay-mempool` reports the outbox it could not
// reconcile and goes on too.
TEST_F(WalletBinary, SendBesideAnOutboxThatCannotBeReadLeavesItAsItIs) {
    const std::string to = wallet_with_a_coin();
    const auto outbox = dir_ / "data" / "wallet-pending-txs.json";
    const auto elsewhere = dir_ / "elsewhere";
    std::filesystem::create_directories(elsewhere / "dir");
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::filesystem::path target;
        std::string cause;
    } cases[] = {
        {"dangling link", elsewhere / "unmounted" / "outbox.json",
         outbox.string() + " is a symbolic link to " + (elsewhere / "unmounted" / "outbox.json").string() +
             ", which does not exist"},
        {"link to a directory", elsewhere / "dir", outbox.string() + " is not a regular file (a directory)"},
        {"link to a FIFO", elsewhere / "fifo", outbox.string() + " is not a regular file (a FIFO)"},
    };
    const std::string refused = outbox.string() + " cannot be read; the outbox is left as it is: ";
    for (const auto& c : cases) {
        // Confirms the previous case's send, whose change pays this one.
        ASSERT_EQ(vove("mine 1 " + to).status, 0) << c.name;
        std::filesystem::remove(outbox);
        std::filesystem::create_symlink(c.target, outbox);
        const auto before = data_tree(dir_ / "data");

        const RunResult sent = vove("send " + to + " 1");
        EXPECT_EQ(sent.status, 0) << c.name << sent.err;
        ASSERT_TRUE(sent.out.starts_with("txid: ")) << c.name << sent.out;
        EXPECT_EQ(sent.out, "txid: " + sent.out.substr(6, 64) + "\nlocal_mempooltx: 1\nrelayed_to_peers: 0\n")
            << c.name;
        EXPECT_EQ(sent.err, "warning: transaction not recorded in the outbox: " + refused + c.cause +
                                "\nWARNING: transaction is only in this local mempool/outbox until a peer is "
                                "reachable or this node mines a block.\n")
            << c.name;
        EXPECT_EQ(data_tree(dir_ / "data"), before) << c.name;

        const RunResult relayed = vove("relay-mempool");
        EXPECT_EQ(relayed.status, 0) << c.name << relayed.err;
        EXPECT_EQ(relayed.err, "warning: wallet outbox not reconciled: " + refused + c.cause +
                                   "\nWARNING: no peers accepted outbound relay; check peers/connectivity or keep "
                                   "this node mining.\n")
            << c.name;
        EXPECT_EQ(data_tree(dir_ / "data"), before) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(elsewhere / "dir"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "dir"));
    EXPECT_TRUE(std::filesystem::is_fifo(elsewhere / "fifo"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "unmounted"));
}

}  // namespace
