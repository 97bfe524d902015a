// The pool commands end to end through the built executable: one regtest
// data directory with pools from block 3, a short share window and coins
// that mature after one block; real blocks from `mine` and `pool-mine`.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "support/run_vove.h"

namespace {

using nlohmann::json;
using vove::testing::RunResult;
using vove::testing::set_config_key;
using vove::testing::set_config_line;
using vove::testing::slurp;

constexpr const char* kOptIn = "ZAV_ALLOW_PLAINTEXT_WALLET=1";

class PoolCommandsBinary : public vove::testing::RegtestBinaryTest {
protected:
    void SetUp() override {
        RegtestBinaryTest::SetUp();
        if (IsSkipped()) return;
        change_config([](std::string& text) {
            set_config_key(text, "pools", "activation_height =", "activation_height = 3");
            set_config_key(text, "pools", "share_window_blocks =", "share_window_blocks = 10");
        });
    }
    template <class F>
    void change_config(F&& change) {
        std::string text = slurp(dir_ / "regtest.toml");
        change(text);
        std::ofstream(dir_ / "regtest.toml") << text;
    }
    // A command that must succeed, with the plaintext opt-in.
    RunResult ok(const std::string& args) {
        RunResult run = vove(args, kOptIn);
        EXPECT_EQ(run.status, 0) << args << ": " << run.err;
        return run;
    }
    json ok_json(const std::string& args) {
        const RunResult run = ok(args);
        return json::parse(run.out, nullptr, false);
    }
    // The error line of a command that must fail.
    std::string refused(const std::string& args) {
        const RunResult run = vove(args, kOptIn);
        EXPECT_EQ(run.status, 1) << args;
        EXPECT_EQ(run.out, "") << args;
        return run.err;
    }
    json block(std::size_t height) {
        return json::parse(data("chain.json"))["blocks"].at(height);
    }
    // The address paid by a pay-to-public-key-hash output of the stored chain.
    static std::string payee(const json& output) {
        const std::vector<std::uint8_t> script = output["script_pubkey"].get<std::vector<std::uint8_t>>();
        vove::Hash20 hash{};
        std::copy(script.begin() + 3, script.begin() + 23, hash.begin());
        return vove::format_address(vove::Address{"rzav", hash});
    }
};

TEST_F(PoolCommandsBinary, CreateManageShareAndMineAPoolBlock) {
    ok("mine 1");
    EXPECT_EQ(refused("pool-create beta"), "error: pooled mining activates at block #3\n");
    ok("mine 9");
    const std::string k1 = ok("wallet-address").out.substr(0, 53);

    const json created = ok_json("pool-create \"Deep Pool\" 300 16");
    const std::string id = created["pool_id"];
    EXPECT_EQ(created, (json{{"capacity_slots", 16}, {"commission_bps", 300}, {"local_mempooltx", 1},
                             {"manager_address", k1}, {"miner_split_atoms", 1'750'000'000},
                             {"name", "Deep Pool"}, {"pool_id", id}, {"price_atoms", 3'500'000'000u},
                             {"price_zav", "35"}, {"protocol_atoms", 1'750'000'000},
                             {"relayed_to_peers", 0}, {"txid", id}}));
    ok("mine 5");
    const json topped = ok_json("pool-top-up " + id + " 16");
    EXPECT_EQ(topped["price_atoms"], 2'000'000'000u);
    EXPECT_EQ(topped["price_zav"], "20");
    EXPECT_EQ(topped["extra_capacity_slots"], 16);
    ok("mine 1");
    json info = ok_json("pool-info " + id);
    EXPECT_EQ(info["pool"]["capacity_slots"], 32);
    EXPECT_EQ(info["pool"]["total_paid_zav"], "55");
    EXPECT_EQ(info["pool"]["commission_percent"], "3.00");
    EXPECT_EQ(info["scores"], json::array());

    EXPECT_EQ(refused("pool-top-up " + id + " 12"), "error: invalid pool top-up capacity slots\n");
    EXPECT_EQ(refused("pool-set-commission " + id + " 301"), "error: pool commission can only decrease\n");
    const std::string unknown(64, 'e');
    EXPECT_EQ(refused("pool-rename " + unknown + " x"), "error: unknown pool_id\n");
    EXPECT_EQ(refused("pool-join " + unknown), "error: unknown pool_id; create/confirm pool first\n");

    // Shares of K1 confirmed in two blocks, one of K2.
    const std::string k2 = ok("wallet-new").out.substr(9, 53);
    const json joined = ok_json("pool-join " + id);
    EXPECT_EQ(joined["miner_address"], k1);
    EXPECT_EQ(joined["joined_by_share"], true);
    EXPECT_EQ(joined["parent_height"], 16);
    EXPECT_FALSE(joined.contains("relayed_to_peers"));
    // The same share again while the first waits: the identical transaction.
    EXPECT_EQ(refused("pool-join " + id), "error: duplicate mempool tx\n");
    ok("mine 1");
    ok("pool-join " + id + " " + k1);
    ok("mine 1");
    EXPECT_EQ(ok_json("pool-join " + id + " " + k2)["miner_address"], k2);
    ok("mine 1");

    const RunResult mined = ok("pool-mine " + id + " 1 " + k2);
    std::istringstream lines(mined.out);
    std::string share_line, block_line, extra;
    std::getline(lines, share_line);
    std::getline(lines, block_line);
    EXPECT_FALSE(std::getline(lines, extra)) << mined.out;
    EXPECT_EQ(share_line.rfind("pool share submitted txid=", 0), 0u) << mined.out;
    EXPECT_NE(share_line.find(" nonce="), std::string::npos);
    const json tip = block(20);
    EXPECT_EQ(block_line.rfind("pooled mined height=20 hash=", 0), 0u) << mined.out;
    EXPECT_EQ(block_line.substr(block_line.size() - 73), " pool_id=" + id);

    // Commission to the manager, then the miners in address order; the
    // leftover atom goes to the larger remainder (K2's 2/3).
    const json& outputs = tip["transactions"][0]["outputs"];
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0]["value"], 15'000'000);
    EXPECT_EQ(payee(outputs[0]), k1);
    const auto [low, high] = std::minmax(k1, k2);
    EXPECT_EQ(payee(outputs[1]), low);
    EXPECT_EQ(payee(outputs[2]), high);
    EXPECT_EQ(outputs[payee(outputs[1]) == k1 ? 1 : 2]["value"], 323'333'333);
    EXPECT_EQ(outputs[payee(outputs[1]) == k2 ? 1 : 2]["value"], 161'666'667);

    info = ok_json("pool-info " + id);
    EXPECT_EQ(info["scores"], (json{{{"address", low}, {"shares", 2}}, {{"address", high}, {"shares", 2}}}));
    EXPECT_EQ(info["pool"]["active_miners"], 2);
    EXPECT_EQ(info["pool"]["recent_shares"], 4);

    // Two renames before the next block, the manager holding many coins:
    // the second takes coins the first did not spend.
    EXPECT_EQ(ok_json("pool-rename " + id + " x")["local_mempooltx"], 1);
    EXPECT_EQ(ok_json("pool-rename " + id + " \"  y  \"")["new_name"], "y");
    // Two pool blocks: the second share's search starts past the first's nonce.
    const RunResult two = ok("pool-mine " + id + " 2 " + k2);
    std::vector<std::uint64_t> nonces;
    for (std::size_t at = two.out.find(" nonce="); at != std::string::npos; at = two.out.find(" nonce=", at + 1))
        nonces.push_back(std::stoull(two.out.substr(at + 7)));
    ASSERT_EQ(nonces.size(), 2u) << two.out;
    EXPECT_GT(nonces[1], nonces[0]);
    EXPECT_NE(two.out.find("pooled mined height=22 "), std::string::npos) << two.out;
    // Block 21 holds its coinbase, the share and both renames, in txid order.
    EXPECT_EQ(block(21)["transactions"].size(), 4u);
    const std::string name = ok_json("pool-list")["pools"][0]["name"];
    EXPECT_TRUE(name == "x" || name == "y") << name;
    EXPECT_EQ(ok("validate").out.rfind("OK height=22 ", 0), 0u);
}

TEST_F(PoolCommandsBinary, PoolMineReportsBlocksItCannotBuild) {
    // No key yet and no block asked for: the key is made and nothing else.
    const RunResult zero = ok("pool-mine " + std::string(64, 'a') + " 0");
    EXPECT_EQ(zero.out.rfind("created pool miner address: rzav1", 0), 0u);
    EXPECT_EQ(zero.out.find('\n'), zero.out.size() - 1);
    EXPECT_NE(data("wallet.json").find("\"label\": \"pool-miner\""), std::string::npos);
    const std::string miner = zero.out.substr(28, 53);

    ok("mine 12");
    const std::string unknown(64, 'a');
    RunResult run = ok("pool-mine " + unknown + " 2");
    EXPECT_EQ(run.err, "pool share warning: unknown pool_id; create/confirm pool first\n");
    json report = json::parse(run.out);
    EXPECT_EQ(report["pool_block_not_mined"], "unknown pool_id");
    EXPECT_EQ(report["miner_address"], miner);
    EXPECT_EQ(report["pool_id"], unknown);

    // A pool without confirmed shares: the share goes in, the block cannot.
    const std::string id = ok_json("pool-create solo 300")["pool_id"];
    ok("mine 1");
    run = ok("pool-mine " + id);
    EXPECT_EQ(run.out.rfind("pool share submitted txid=", 0), 0u);
    report = json::parse(run.out.substr(run.out.find('{')));
    EXPECT_EQ(report["pool_block_not_mined"], "pool has no shares in PPLNS window");
    EXPECT_EQ(report["note"],
              "Pool payout uses confirmed prior-window shares. Confirm at least one pool-share tx first, then "
              "pool-mine can build deterministic pool blocks.");

    // A manager outside the wallet: only its own coins may pay.
    vove::Hash20 someone{};
    someone.fill(0x11);
    const std::string stranger = vove::format_address(vove::Address{"rzav", someone});
    const std::string foreign = ok_json("pool-create other 300 8 " + stranger)["pool_id"];
    ok("mine 1");
    EXPECT_EQ(refused("pool-rename " + foreign + " x"),
              "error: insufficient manager-owned spendable balance for pool rename\n");
    EXPECT_EQ(ok_json("pool-list")["count"], 2);
}

TEST_F(PoolCommandsBinary, PooledMiningOffWithAZeroCapacityStep) {
    change_config([](std::string& text) {
        set_config_line(text, "pooled_mining_enabled =", "pooled_mining_enabled = false");
        set_config_key(text, "pools", "capacity_step_slots =", "capacity_step_slots = 0");
    });
    ok("mine 3");
    const std::string id(64, 'b');
    EXPECT_EQ(refused("pool-create beta 0 16"), "error: pooled mining is disabled on this network\n");
    EXPECT_EQ(refused("pool-top-up " + id + " 8"), "error: pooled mining is disabled on this network\n");
    const json list = ok_json("pool-list");
    EXPECT_EQ(list["count"], 0);
    EXPECT_EQ(list["pooled_mining_enabled"], false);
    EXPECT_EQ(refused("pool-info " + id), "error: pool not found\n");
    const RunResult run = ok("pool-mine " + id);
    EXPECT_EQ(json::parse(run.out)["pool_block_not_mined"], "pooled mining activates at block #3");
}

}  // namespace
